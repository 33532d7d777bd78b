# How the build reaches the simulated unit and the unit's file layout.
#
# kg_unit_file(TARGET DEST [CXX_RUNTIME_SHARED] [LOAD_FIRST SONAME...])
#                            a file of the unit's image: puts a built target into the unit at DEST (for example
#                            kg_unit_file(cmdpost /home/admin/apps/cmdpost.elf); sim/unit reads the manifest), and
#                            installs it there (cmake --install BUILD --prefix STAGE lays the image out under STAGE).
#                            It carries its own C++ runtime unless CXX_RUNTIME_SHARED says it links a C++ library.
#                            A program's needed list begins with the LOAD_FIRST libraries, then the C library.
#                            A library binds its own calls to its own functions when it is linked.
# kg_export_only(TARGET MAP) a library of the unit exports only what its version script MAP names: the operations its
#                            callers use, not the helpers and C++ runtime linked into it.
# kg_sim_file(TARGET DEST)   a tool of the simulated unit only (stand-ins, emulators): in the unit, never installed.
# Both make TARGET part of the target `unit` (kg_unit_write_manifest).
# kg_vm_file(TARGET)         a program the virtual machine's guest image takes besides what kg_unit_file installs.
# The guest image (sim/guest/mkimage) needs both: the target `vm-inputs` builds them, and BUILD/vm-inputs.txt lists
# them ("FILE TARGET" lines), so that sim/vm can tell which are not built yet.
# kg_unit_test(TARGET [PROPERTIES ...] [TIMED REGEX])
#                            registers a GoogleTest binary whose cases each run inside a fresh unit; PROPERTIES are
#                            ctest properties of every case (PROCESSORS 4 for one that loads the machine). The cases
#                            whose names match REGEX measure the product's time bounds: they run one at a time among
#                            all such cases of the build (RESOURCE_LOCK kg_timed), never beside another's crowd.
# kg_host_test(TARGET)       registers a GoogleTest binary that touches nothing of the system and runs beside it.
# Both define KG_GOLDEN_DIR, the target's golden/ folder, for the golden-output helper (tests/support/golden.h).
#
# A cross build (cmake/toolchains) registers only the host tests that need no unit, run under its emulator: a unit
# is made of the build machine's namespaces and programs.

set(KG_SIM_UNIT ${CMAKE_SOURCE_DIR}/sim/unit)
set_property(GLOBAL PROPERTY KG_UNIT_MANIFEST "")

function(kg_sim_file target dest)
  set_property(GLOBAL APPEND_STRING PROPERTY KG_UNIT_MANIFEST "$<TARGET_FILE:${target}> ${dest}\n")
  set_property(GLOBAL APPEND PROPERTY KG_UNIT_TARGETS ${target})
endfunction()

function(kg_vm_file target)
  set_property(GLOBAL APPEND_STRING PROPERTY KG_VM_INPUTS "$<TARGET_FILE:${target}> ${target}\n")
  set_property(GLOBAL APPEND PROPERTY KG_VM_TARGETS ${target})
endfunction()

function(kg_unit_file target dest)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CXX_RUNTIME_SHARED" "" "LOAD_FIRST")
  kg_sim_file(${target} ${dest})
  kg_vm_file(${target}) # cmake --install lays out every one of them
  # Start-up cost of the unit's short-lived programs (a REST request runs cmdpost once or more): the programs find
  # the libraries in /usr/lib through the loader's cache, as on the unit, not through a search path into the build
  # tree that the loader would try in vain first; and each program and library carries the C++ runtime it uses,
  # kept private (the libraries' interfaces are C), so no process loads and relocates the shared C++ runtime.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
  # The loader looks a symbol up in the program, then in its needed libraries in the order of its needed list, then
  # in theirs. SQLite binds every one of its own calls at start, and every library calls the C library: with those
  # two at the head of the list their lookups stop there instead of first passing through each of our libraries.
  # (Not with the sanitizers, whose runtime must come first.)
  if(type STREQUAL "EXECUTABLE" AND NOT KG_SANITIZE)
    set(first)
    foreach(lib IN LISTS arg_LOAD_FIRST ITEMS libc.so.6)
      list(APPEND first "-l:${lib}")
    endforeach()
    list(JOIN first "," first)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${first},--pop-state")
  endif()
  # A library's calls to its own exported functions go straight to them, not through the loader's lookup at the
  # first call (nothing of the unit replaces a library's function from outside).
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
  endif()
  if(NOT KG_SANITIZE AND NOT arg_CXX_RUNTIME_SHARED)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(type STREQUAL "SHARED_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
    endif()
  endif()
  # Installed as a target (so the build tree's library path is dropped), then given the unit's file name.
  string(REGEX REPLACE "^/" "" dest_rel "${dest}")
  get_filename_component(dir "${dest_rel}" DIRECTORY)
  get_filename_component(name "${dest_rel}" NAME)
  install(TARGETS ${target} RUNTIME DESTINATION "${dir}" LIBRARY DESTINATION "${dir}")
  install(CODE "
    set(kg_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
    if(NOT \"$<TARGET_FILE_NAME:${target}>\" STREQUAL \"${name}\")
      file(RENAME \"\${kg_dir}/$<TARGET_FILE_NAME:${target}>\" \"\${kg_dir}/${name}\")
    endif()")
endfunction()

function(kg_export_only target map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# The manifest sim/unit reads, and the target `unit`: everything a unit holds (the system's programs and libraries,
# the simulation's stand-ins and tools), without the tests and benchmarks (cmake --build BUILD --target unit).
function(kg_unit_write_manifest)
  get_property(content GLOBAL PROPERTY KG_UNIT_MANIFEST)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/sim-manifest.txt CONTENT "${content}")
  get_property(targets GLOBAL PROPERTY KG_UNIT_TARGETS)
  add_custom_target(unit)
  add_dependencies(unit ${targets})
  get_property(content GLOBAL PROPERTY KG_VM_INPUTS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vm-inputs.txt CONTENT "${content}")
  get_property(targets GLOBAL PROPERTY KG_VM_TARGETS)
  add_custom_target(vm-inputs)
  add_dependencies(vm-inputs ${targets})
endfunction()

function(kg_host_test target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
  if(CMAKE_CROSSCOMPILING)
    # Host tests that make their own units link the unit fixture.
    get_target_property(libs ${target} LINK_LIBRARIES)
    if("kg_testsupport" IN_LIST libs)
      return()
    endif()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(props PROPERTIES ENVIRONMENT KG_EMULATED=1)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# Each case becomes one ctest test "sim/unit run --build <this build> -- <binary> --gtest_filter=<case>"; the cases
# are listed (at ctest time, inside a unit too) with GoogleTest's own discovery. Where no unit can be made
# (sim/unit check fails: not root, no namespaces), the binary shows as one test that sim/unit skips (status 77),
# or fails under CI=true.
function(kg_unit_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMED" "PROPERTIES")
  list(JOIN arg_PROPERTIES ";" extra)
  set(extra_sep "")
  if(extra)
    set(extra_sep ";")
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
  add_dependencies(${target} kgsim_standin kgsim_configfs) # the unit's outside programs and kernel target
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(executor "${KG_SIM_UNIT};run;--build;${CMAKE_BINARY_DIR};--")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${executor}")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_unit")
  string(CONCAT content
    "set(kg_exe [==[$<TARGET_FILE:${target}>]==])\n"
    "if(NOT EXISTS \"\${kg_exe}\")\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "  return()\n"
    "endif()\n"
    "execute_process(COMMAND [==[${KG_SIM_UNIT}]==] check RESULT_VARIABLE kg_unit_ok OUTPUT_QUIET ERROR_QUIET)\n"
    "if(NOT kg_unit_ok EQUAL 0)\n"
    "  add_test(${target}.NoSimulatedUnit [==[${KG_SIM_UNIT}]==] run --build [==[${CMAKE_BINARY_DIR}]==] -- \"\${kg_exe}\")\n"
    "  set_tests_properties(${target}.NoSimulatedUnit PROPERTIES SKIP_RETURN_CODE 77 LABELS unit)\n"
    "  return()\n"
    "endif()\n"
    "if(NOT EXISTS [==[${base}_tests.cmake]==] OR\n"
    "   NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${kg_exe}\" OR\n"
    "   NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "  include([==[${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake]==])\n"
    "  gtest_discover_tests_impl(\n"
    "    TEST_EXECUTABLE \"\${kg_exe}\"\n"
    "    TEST_EXECUTOR [==[${executor}]==]\n"
    "    TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "    TEST_PROPERTIES [==[SKIP_RETURN_CODE;77;LABELS;unit${extra_sep}${extra}]==]\n"
    "    TEST_LIST ${target}_TESTS\n"
    "    CTEST_FILE [==[${base}_tests.cmake]==]\n"
    "    TEST_DISCOVERY_TIMEOUT 120)\n"
    "endif()\n"
    "include([==[${base}_tests.cmake]==])\n")
  if(arg_TIMED)
    string(CONCAT content "${content}"
      "foreach(kg_test IN LISTS ${target}_TESTS)\n"
      "  if(kg_test MATCHES [==[${arg_TIMED}]==])\n"
      "    set_tests_properties(\"\${kg_test}\" PROPERTIES RESOURCE_LOCK kg_timed)\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
