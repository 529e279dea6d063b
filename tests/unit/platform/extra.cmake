# A child program for the process tests, placed beside the test programs.
add_executable(lorvex_echo_args ${dir}/fixtures/echo_args.cpp)
if(WIN32)
  target_link_libraries(lorvex_echo_args PRIVATE shell32)
endif()
add_dependencies(test_${area} lorvex_echo_args)
