# The shell tests start the process tests' child program as a browser.
add_dependencies(test_${area} lorvex_echo_args)
