# velmor_test(NAME SOURCES... LIBS ...): a GoogleTest binary run by CTest with a private HOME.
function(velmor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env
           HOME=${CMAKE_BINARY_DIR}/test-home/${name}
           XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.local/share
           XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.config
           XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.cache
           XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.local/state
           VELMOR_BUILD_DIR=${CMAKE_BINARY_DIR}
           VELMOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}
           $<TARGET_FILE:${name}>)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Embeds a text file (a page script, an installer script) as a std::string_view constant.
# velmor_embed_text(TARGET_VAR OUTPUT_CPP NAMESPACE FUNCTION INPUT)
function(velmor_embed_text out_var namespace function input)
  get_filename_component(base ${input} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}_${base}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DFUNCTION=${function}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
