# Helpers for module folders.
#
#   kelvane_core(SOURCES a.cpp ... [DEPS targets...])
#     The module's numerical C++ as a static library, free of Python headers.
#     Target name: kv_<path with underscores>, e.g. kv_core_stefan_front.
#     Headers are included as "core/stefan_front/stefan_front.hpp".
#
#   kelvane_extension(SOURCES module.cpp [DEPS targets...])
#     The Python face: a nanobind extension module named after the folder,
#     installed at the folder's dotted path below kelvane, with its type
#     stub (<module>.pyi, nanobind's stub generator) beside it.
#
# Every build stages an importable tree in <build>/stage: the Python sources
# with the built extensions in their packages. The stub generator imports the
# modules from there (a module may import others when it loads, so stubs are
# made after all extensions are built); pip builds install from it.

set(KELVANE_NATIVE_DIR ${CMAKE_SOURCE_DIR}/native)
set(KELVANE_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE PATH "Development staging tree")
option(KELVANE_STUBS "Generate type stubs (.pyi) of the extension modules" ON)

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
  set_property(GLOBAL APPEND PROPERTY KELVANE_EXTENSIONS ext_${id})
  if(KELVANE_STUBS)
    string(REPLACE "/" "." dotted ${rel})
    set(stub ${KELVANE_STAGE_DIR}/kelvane/${pkg}/${name}.pyi)
    nanobind_add_stub(stub_${id} MODULE kelvane.${dotted} OUTPUT ${stub}
                      PYTHON_PATH ${KELVANE_STAGE_DIR} DEPENDS ext_${id})
    set_property(GLOBAL APPEND PROPERTY KELVANE_STUB_TARGETS stub_${id})
    if(SKBUILD)
      install(FILES ${stub} DESTINATION kelvane/${pkg})
    endif()
  endif()
endfunction()

# Called once after all module folders: stages the Python sources (the
# py.typed marker among them) and orders the stubs after every extension.
function(kelvane_stage_python)
  add_custom_target(kelvane_stage ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory
            ${CMAKE_SOURCE_DIR}/python/kelvane ${KELVANE_STAGE_DIR}/kelvane
    COMMENT "Staging Python sources")
  get_property(extensions GLOBAL PROPERTY KELVANE_EXTENSIONS)
  get_property(stubs GLOBAL PROPERTY KELVANE_STUB_TARGETS)
  foreach(stub IN LISTS stubs)
    add_dependencies(${stub} kelvane_stage ${extensions})
  endforeach()
endfunction()
