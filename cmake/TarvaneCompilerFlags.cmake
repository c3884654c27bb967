# Warnings for our own targets, sanitizers for the test build.
add_library(tarvane_warnings INTERFACE)
target_compile_options(tarvane_warnings INTERFACE -Wall -Wextra)
option(TARVANE_WERROR "Treat warnings in our own targets as errors" OFF)
if(TARVANE_WERROR)
  target_compile_options(tarvane_warnings INTERFACE -Werror)
endif()

if(TARVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
