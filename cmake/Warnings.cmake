# Project-wide warning flags; the build stays free of warnings. Every preset sets KV_WERROR so
# that a new warning fails the build instead of scrolling past; the npm install's build leaves
# it off, since a user's compiler may know warnings ours does not.
option(KV_WERROR "Treat compiler warnings as errors" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # A local that hides another name and a polymorphic class deleted through its base without a
    # virtual destructor are both bugs waiting to happen.
    add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor)
    if(KV_WERROR)
        add_compile_options(-Werror)
    endif()
endif()
