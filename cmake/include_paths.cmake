# Include paths are given per target, never globally.
#
# vpl_include_tree(DIR PATH): every target made in source folder DIR and the folders below
# it (inside the source tree) gets PATH as a private include path.
#
# VPL_PUBLIC_INCLUDE: a folder holding copies of the public headers only (one per
# subsystem, named after its folder, the public interface, the platform's headers) and of
# the tools' own headers, laid out as in the source tree. A target given this folder
# instead of the source tree can include no subsystem's private headers.

function(vpl_include_tree dir path)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      target_include_directories(${target} PRIVATE ${path})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    string(FIND "${sub}" "${VPL_ROOT}/" at)
    if(at EQUAL 0)
      vpl_include_tree(${sub} ${path})
    endif()
  endforeach()
endfunction()

set(VPL_PUBLIC_INCLUDE ${CMAKE_BINARY_DIR}/public_include)
set(_vpl_public_headers api/porcelane.h platform/platform.h platform/picture.h platform/picture_layout.h)
foreach(dir vision cascade models soften landmarks reshape redeye detect track)
  if(EXISTS ${VPL_ROOT}/${dir}/${dir}.h)
    list(APPEND _vpl_public_headers ${dir}/${dir}.h)
  endif()
endforeach()
file(GLOB_RECURSE _vpl_tool_headers RELATIVE ${VPL_ROOT} CONFIGURE_DEPENDS ${VPL_ROOT}/tools/*.h)
list(APPEND _vpl_public_headers ${_vpl_tool_headers})
foreach(header ${_vpl_public_headers})
  configure_file(${VPL_ROOT}/${header} ${VPL_PUBLIC_INCLUDE}/${header} COPYONLY)
endforeach()

# vpl_grant_private_header(NAME HEADER): a folder holding a copy of one private header,
# for a target that still needs it until its subsystem exports what it offers.
function(vpl_grant_private_header name header out)
  set(dir ${CMAKE_BINARY_DIR}/private_grants/${name})
  file(REMOVE_RECURSE ${dir})
  configure_file(${VPL_ROOT}/${header} ${dir}/${header} COPYONLY)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()
