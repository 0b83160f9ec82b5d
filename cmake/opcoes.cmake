# Warnings and sanitizers shared by every target of the project.
add_library(orvalda_opcoes INTERFACE)
target_compile_options(orvalda_opcoes INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(ORVALDA_FUZZ)
  add_compile_options(-stdlib=libc++ -g -fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-stdlib=libc++ -fsanitize=address,undefined)
endif()

# orvalda_alvo_fuzz(NOME fontes... LIBS alvos...): one libFuzzer program.
function(orvalda_alvo_fuzz nome)
  cmake_parse_arguments(F "" "" "FONTES;LIBS" ${ARGN})
  add_executable(${nome} ${F_FONTES})
  target_compile_options(${nome} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${nome} PRIVATE -fsanitize=fuzzer,address,undefined)
  # The libFuzzer runtime itself is built on libstdc++; its symbols live apart from libc++.
  find_file(ORVALDA_LIBSTDCXX NAMES libstdc++.so.6 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)
  target_link_libraries(${nome} PRIVATE ${F_LIBS} orvalda_opcoes ${ORVALDA_LIBSTDCXX})
endfunction()

if(ORVALDA_SANITIZAR)
  list(JOIN ORVALDA_SANITIZAR "," _san)
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=${_san})
endif()

# orvalda_teste(NOME fontes... LIBS alvos...): one GoogleTest program, its cases registered with ctest.
function(orvalda_teste nome)
  cmake_parse_arguments(T "" "" "FONTES;LIBS;ROTULOS" ${ARGN})
  add_executable(${nome} ${T_FONTES})
  target_link_libraries(${nome} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock orvalda_opcoes)
  target_compile_definitions(${nome} PRIVATE
    ORVALDA_RAIZ_PROJETO="${PROJECT_SOURCE_DIR}"
    ORVALDA_CONFORMIDADE="${PROJECT_SOURCE_DIR}/../shared/conformance")
  # The test discovery flattens lists, so several labels travel as one ("motor,tsan"); ctest's
  # -L and -LE match them as regular expressions, so each name still selects.
  string(REPLACE ";" "," _rotulos "${T_ROTULOS}")
  gtest_discover_tests(${nome} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_rotulos}")
endfunction()
