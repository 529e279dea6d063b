# The store tests read the demo catalog that the build makes and, on Linux,
# run the catalog tool.
if(TARGET demo)
  add_dependencies(test_store demo)
  target_compile_definitions(test_store PRIVATE LORVEX_DEMO_CATALOG="${CMAKE_BINARY_DIR}/demo-catalog")
endif()
if(TARGET lorvex-catalog)
  add_dependencies(test_store lorvex-catalog)
  target_compile_definitions(test_store PRIVATE LORVEX_CATALOG_TOOL="$<TARGET_FILE:lorvex-catalog>")
endif()
# Opening an app starts the process tests' child program.
add_dependencies(test_store lorvex_echo_args)
