# Helpers for module folders.
#
#   kelvane_core(SOURCES a.cpp ... [DEPS targets...])
#     The module's numerical C++ as a static library, free of Python headers.
#     Target name: kv_<path with underscores>, e.g. kv_core_stefan_front.
#     Headers are included as "core/stefan_front/stefan_front.hpp".
#
#   kelvane_hot_loops(TARGET)
#     Starts every loop of the target's own code on a 64-byte boundary, for
#     cores whose speed rests on a few short loops (a sparse substitution run
#     thousands of times per step): a loop that straddles a 64-byte boundary
#     is fetched and decoded as two blocks, so without this its speed would
#     change with where the linker happens to place the code.
#
#   kelvane_extension(SOURCES module.cpp [DEPS targets...])
#     The Python face: a nanobind extension module named after the folder,
#     installed at the folder's dotted path below kelvane. Its type stub
#     (<module>.pyi) is kept in python/kelvane with the package sources and
#     made by `scripts/dev stubs NAME` (scripts/stubgen.py), not by the build:
#     making it imports the module, which needs the runtime dependencies.
#
# Every build stages an importable tree in <build>/stage: the Python sources
# (stubs and py.typed among them) with the built extensions in their packages.

set(KELVANE_NATIVE_DIR ${CMAKE_SOURCE_DIR}/native)
set(KELVANE_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE PATH "Development staging tree")

function(_kelvane_ids out_rel out_id out_name out_pkg)
  file(RELATIVE_PATH _rel ${KELVANE_NATIVE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _id ${_rel})
  get_filename_component(_name ${_rel} NAME)
  get_filename_component(_pkg ${_rel} DIRECTORY)
  set(${out_rel} ${_rel} PARENT_SCOPE)
  set(${out_id} ${_id} PARENT_SCOPE)
  set(${out_name} ${_name} PARENT_SCOPE)
  set(${out_pkg} ${_pkg} PARENT_SCOPE)
endfunction()

function(kelvane_core)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _kelvane_ids(rel id name pkg)
  add_library(kv_${id} STATIC ${ARG_SOURCES})
  target_include_directories(kv_${id} PUBLIC ${KELVANE_NATIVE_DIR})
  target_link_libraries(kv_${id} PUBLIC kv_common kv_numerics ${ARG_DEPS})
endfunction()

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-falign-loops=64 KELVANE_HAVE_ALIGN_LOOPS)
function(kelvane_hot_loops target)
  # The object's code section then has 64-byte alignment too, so the offsets hold after linking.
  if(KELVANE_HAVE_ALIGN_LOOPS)
    target_compile_options(${target} PRIVATE -falign-loops=64)
  endif()
endfunction()

function(kelvane_extension)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _kelvane_ids(rel id name pkg)
  nanobind_add_module(ext_${id} NB_STATIC NB_DOMAIN kelvane NOMINSIZE ${ARG_SOURCES})
  set_target_properties(ext_${id} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KELVANE_STAGE_DIR}/kelvane/${pkg})
  target_link_libraries(ext_${id} PRIVATE kv_bind ${ARG_DEPS})
  if(TARGET kv_${id})
    target_link_libraries(ext_${id} PRIVATE kv_${id})
  endif()
  if(SKBUILD)
    install(TARGETS ext_${id} LIBRARY DESTINATION kelvane/${pkg})
  endif()
endfunction()

# Called once after all module folders: stages the Python sources (the
# stubs and the py.typed marker among them).
function(kelvane_stage_python)
  add_custom_target(kelvane_stage ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory
            ${CMAKE_SOURCE_DIR}/python/kelvane ${KELVANE_STAGE_DIR}/kelvane
    COMMENT "Staging Python sources")
endfunction()
