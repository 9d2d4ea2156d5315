# SANITIZE=address,undefined for the asan preset, SANITIZE=thread for the tsan preset.
if(SANITIZE)
    set(_kv_san_flags -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
    if(SANITIZE MATCHES "undefined")
        list(APPEND _kv_san_flags -fno-sanitize-recover=all)
    endif()
    add_compile_options(${_kv_san_flags})
    add_link_options(${_kv_san_flags})
endif()
