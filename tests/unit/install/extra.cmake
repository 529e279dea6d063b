# Fixture programs of the install tests: small Windows programs with version
# resources (built by windres and the MinGW compiler, also from the Linux build
# when the cross tools are installed, so that the portable PE reader is tested
# on real files), and on the Windows build a stand-in powershell.exe.
set(install_fixture_src ${CMAKE_CURRENT_SOURCE_DIR}/unit/install/fixtures)
set(install_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/install-fixtures)
if(CMAKE_CROSSCOMPILING)
  set(install_cc ${CMAKE_C_COMPILER})
  set(install_windres ${CMAKE_RC_COMPILER})
else()
  find_program(install_cc x86_64-w64-mingw32-gcc)
  find_program(install_windres x86_64-w64-mingw32-windres)
endif()

if(install_cc AND install_windres)
  file(MAKE_DIRECTORY ${install_fixture_dir})
  set(install_fixtures)
  # name, then FILEVERSION as windres wants it
  foreach(fixture "v1420;1,4,2,0" "v20017;2,0,0,17" "v0000;0,0,0,0" "v321;3,2,1,0" "vbig;65535,65534,1,2")
    list(GET fixture 0 name)
    list(GET fixture 1 FILE_VERSION)
    configure_file(${install_fixture_src}/version.rc.in ${install_fixture_dir}/${name}.rc @ONLY)
    add_custom_command(
      OUTPUT ${install_fixture_dir}/${name}.exe
      COMMAND ${install_windres} -i ${install_fixture_dir}/${name}.rc -o ${install_fixture_dir}/${name}.res.o
      COMMAND ${install_cc} -O1 -s -o ${install_fixture_dir}/${name}.exe ${install_fixture_src}/program.c
              ${install_fixture_dir}/${name}.res.o
      DEPENDS ${install_fixture_src}/version.rc.in ${install_fixture_src}/program.c
      COMMENT "Fixture program ${name}.exe" VERBATIM)
    list(APPEND install_fixtures ${install_fixture_dir}/${name}.exe)
  endforeach()
  add_custom_command(
    OUTPUT ${install_fixture_dir}/plain.exe
    COMMAND ${install_cc} -O1 -s -o ${install_fixture_dir}/plain.exe ${install_fixture_src}/program.c
    DEPENDS ${install_fixture_src}/program.c
    COMMENT "Fixture program plain.exe" VERBATIM)
  list(APPEND install_fixtures ${install_fixture_dir}/plain.exe)
  add_custom_target(install_fixture_programs DEPENDS ${install_fixtures})
  add_dependencies(test_install install_fixture_programs)
  target_compile_definitions(test_install PRIVATE LORVEX_PE_FIXTURES="${install_fixture_dir}")
endif()

# Not beside the test program: PowerShell is started from the system's place,
# where the tests copy it, and a powershell.exe beside the program must never run.
if(CMAKE_CROSSCOMPILING)
  set(install_powershell_dir ${CMAKE_CURRENT_BINARY_DIR}/powershell-stand-in)
  file(MAKE_DIRECTORY ${install_powershell_dir})
  add_custom_command(
    OUTPUT ${install_powershell_dir}/powershell.exe
    COMMAND ${install_cc} -O1 -o ${install_powershell_dir}/powershell.exe
            ${install_fixture_src}/powershell.c -lshell32
    DEPENDS ${install_fixture_src}/powershell.c
    COMMENT "Stand-in powershell.exe" VERBATIM)
  add_custom_target(install_powershell DEPENDS ${install_powershell_dir}/powershell.exe)
  add_dependencies(test_install install_powershell)
  target_compile_definitions(test_install PRIVATE LORVEX_POWERSHELL_DIR="${install_powershell_dir}")
endif()
