# Every folder under src/ is one module: a static library named
# brindlex_<module> built from the folder's sources. Modules name the modules
# they use, so a test or tool links only what it needs and a broken module does
# not stop the others from building.
#
#   brindlex_module(<name> [DIR <dir>] [EXCLUDE <subdir>...] [EXCLUDE_FILES <file>...]
#                   [DEPS <module>...] [LIBS <target>...] [DEFINES <definition>...])
function(brindlex_module name)
  cmake_parse_arguments(M "" "DIR" "EXCLUDE;EXCLUDE_FILES;DEPS;LIBS;DEFINES" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${M_DIR}/*.cpp)
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/src/${M_DIR}/${ex}/")
  endforeach()
  foreach(ex IN LISTS M_EXCLUDE_FILES)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${M_DIR}/${ex})
  endforeach()
  if(NOT sources)
    add_library(brindlex_${name} INTERFACE)
    target_include_directories(brindlex_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    set(scope INTERFACE)
  else()
    add_library(brindlex_${name} STATIC ${sources})
    target_include_directories(brindlex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set(scope PUBLIC)
  endif()
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(brindlex_${name} ${scope} brindlex_${dep})
  endforeach()
  target_link_libraries(brindlex_${name} ${scope} ${M_LIBS})
  if(M_DEFINES AND sources)
    target_compile_definitions(brindlex_${name} PRIVATE ${M_DEFINES})
  endif()
  set_property(GLOBAL APPEND PROPERTY BRINDLEX_MODULES brindlex_${name})
endfunction()

# Tests of one module: tests/<dir>/*.cpp become one GoogleTest executable
# test_<name>, registered with CTest.
function(brindlex_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/${T_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  foreach(dep IN LISTS T_DEPS)
    target_link_libraries(test_${name} PRIVATE brindlex_${dep})
  endforeach()
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    BRINDLEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRINDLEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# A folder of front-end files compiled into a static library brindlex_<name>
# by tools/embed-assets: the table behind `const platform::EmbeddedAssets&
# <namespace>::<function>()` (platform/assets.h). The build fails, saying so,
# when the folder does not exist; the tool reruns whenever a file in it
# changes (it writes a depfile of what it read).
#
#   brindlex_embed_assets(<name> INPUT <folder> FUNCTION <function>
#                         [NAMESPACE <ns>] [PAGES <key>...])
function(brindlex_embed_assets name)
  cmake_parse_arguments(E "" "INPUT;FUNCTION;NAMESPACE" "PAGES" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/generated/${name}.cpp)
  set(args --input ${E_INPUT} --output ${out} --function ${E_FUNCTION}
           --depfile ${PROJECT_BINARY_DIR}/generated/${name}.d)
  if(E_NAMESPACE)
    list(APPEND args --namespace ${E_NAMESPACE})
  endif()
  foreach(page IN LISTS E_PAGES)
    list(APPEND args --page ${page})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND embed-assets ${args}
    DEPENDS embed-assets
    DEPFILE ${PROJECT_BINARY_DIR}/generated/${name}.d
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
  add_library(brindlex_${name} STATIC ${out})
  target_link_libraries(brindlex_${name} PUBLIC brindlex_platform)
endfunction()
