# Script mode: writes OUT, a C++ file whose catalogKeys() gives the PEM text
# of KEYS (the publisher's public keys), or nothing when KEYS is empty.
set(bytes "")
set(size 0)
if(KEYS)
  file(READ ${KEYS} text)
  if(NOT text MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${KEYS} holds no \"-----BEGIN PUBLIC KEY-----\" block (LORVEX_CATALOG_KEYS)")
  endif()
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${KEYS} holds a private key; build only public keys into Lorvex (LORVEX_CATALOG_KEYS)")
  endif()
  file(READ ${KEYS} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
file(WRITE ${OUT}.tmp "// Generated from \"${KEYS}\"; do not edit.\n#include <string_view>\n"
                      "static const unsigned char keys[] = {${bytes}0};\n"
                      "std::string_view catalogKeys() {\n"
                      "    return std::string_view(reinterpret_cast<const char*>(keys), ${size});\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
