# The store tests read the demo catalog that the build makes and, on Linux,
# run the catalog tool.
if(TARGET demo)
  add_dependencies(test_store demo)
  target_compile_definitions(test_store PRIVATE LORVEX_DEMO_CATALOG="${CMAKE_BINARY_DIR}/demo-catalog")
endif()
if(TARGET demo_keys)
  target_compile_definitions(test_store PRIVATE LORVEX_DEMO_KEYS="${CMAKE_BINARY_DIR}/demo-keys")
endif()
if(TARGET lorvex-catalog)
  add_dependencies(test_store lorvex-catalog)
  target_compile_definitions(test_store PRIVATE LORVEX_CATALOG_TOOL="$<TARGET_FILE:lorvex-catalog>")
endif()
# The Windows self-update takes only a program whose version resource says
# the catalog's version: the tests bring one built with the install fixtures.
if(TARGET install_fixture_programs)
  add_dependencies(test_store install_fixture_programs)
  target_compile_definitions(test_store PRIVATE LORVEX_PE_FIXTURES="${install_fixture_dir}")
endif()
# The catalog tool's keys and signatures are checked against the openssl command.
target_compile_definitions(test_store PRIVATE LORVEX_OPENSSL="${LORVEX_OPENSSL}")
# Opening an app starts the process tests' child program.
add_dependencies(test_store lorvex_echo_args)
