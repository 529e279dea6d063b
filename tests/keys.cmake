# Script mode: publisher keys for the tests, made with the openssl command as
# a publisher would, into OUT:
#   first.pem, second.pem          private keys (PKCS#8 PEM), with
#   first.der, second.der          the same keys as SEC1 DER, for the tests' own signing
#   first.pub.pem, second.pub.pem  their public keys; trusted.pem holds both
#   p384.pub.pem, compressed.pub.pem   keys the program must refuse
#   catalog.json, catalog.json.sig     CATALOG signed by `openssl dgst` with first.pem
#   cmake -DOPENSSL=openssl -DOUT=<folder> -DCATALOG=<catalog.json> -P keys.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUT} COMMAND_ERROR_IS_FATAL ANY
                  OUTPUT_QUIET ERROR_QUIET)
endfunction()
foreach(name first second)
  run(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${name}.pem)
  run(pkey -in ${name}.pem -pubout -out ${name}.pub.pem)
  run(pkey -in ${name}.pem -outform DER -out ${name}.der)
endforeach()
file(READ ${OUT}/first.pub.pem first)
file(READ ${OUT}/second.pub.pem second)
file(WRITE ${OUT}/trusted.pem "${first}${second}")
run(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem)
run(pkey -in p384.pem -pubout -out p384.pub.pem)
run(pkey -in first.pem -pubout -ec_conv_form compressed -out compressed.pub.pem)
file(COPY_FILE ${CATALOG} ${OUT}/catalog.json)
run(dgst -sha256 -sign first.pem -out catalog.json.sig catalog.json)
