# Shared build settings for the project's own targets.

if(SIGWEAVE_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors on our own code only (third-party targets keep their defaults).
function(sigweave_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    # -Wnon-virtual-dtor is C++ only: a C source (the C header check) would get a cc1 warning for it.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12 reports false positives here on std::string / std::vector at -O2 with sanitizers.
      target_compile_options(${target} PRIVATE -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # The same set as GCC's in C++ (the clang build is the fuzz build): GCC's -Wconversion leaves out
      # sign conversions and its -Wall unused constants.
      target_compile_options(${target} PRIVATE -Wno-sign-conversion -Wno-unused-const-variable)
    endif()
  endif()
endfunction()
