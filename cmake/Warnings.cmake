# Project-wide warning flags; the build stays free of warnings. The presets CI runs set
# KV_WERROR so that a new warning fails the build instead of scrolling past.
option(KV_WERROR "Treat compiler warnings as errors" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra)
    if(KV_WERROR)
        add_compile_options(-Werror)
    endif()
endif()
