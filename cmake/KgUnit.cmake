# How the build reaches the simulated unit.
#
# kg_unit_file(TARGET DEST)  puts a built target into the unit at DEST (for example
#                            kg_unit_file(cmdpost /home/admin/apps/cmdpost.elf)); sim/unit reads the manifest.
# kg_unit_test(TARGET)       registers a GoogleTest binary whose cases each run inside a fresh unit.
# kg_host_test(TARGET)       registers a GoogleTest binary that touches nothing of the system and runs beside it.

set(KG_SIM_UNIT ${CMAKE_SOURCE_DIR}/sim/unit)
set_property(GLOBAL PROPERTY KG_UNIT_MANIFEST "")

function(kg_unit_file target dest)
  set_property(GLOBAL APPEND_STRING PROPERTY KG_UNIT_MANIFEST "$<TARGET_FILE:${target}> ${dest}\n")
endfunction()

function(kg_unit_write_manifest)
  get_property(content GLOBAL PROPERTY KG_UNIT_MANIFEST)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/sim-manifest.txt CONTENT "${content}")
endfunction()

function(kg_host_test target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

function(kg_unit_test target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "${KG_SIM_UNIT};run;--build;${CMAKE_BINARY_DIR};--")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES SKIP_RETURN_CODE 77 LABELS unit)
endfunction()
