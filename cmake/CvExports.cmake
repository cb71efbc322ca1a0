# Includes are written from the top of the tree ("vidpump/imaging/resize.h"),
# yet a target sees only the folders of what it links, so the build keeps the
# layers apart: the top of the tree is no include directory.
#
# cv_export_folder(<target> <folder> [FILES <header>...])
# Gives <target> the include directory <build>/exports/<target>, where
# <folder>/ holds a link to each header of <folder> (or only the FILES named).
# A library exports it (PUBLIC, INTERFACE for a header-only one), so whoever
# links it, directly or through a PUBLIC dependency, sees its folder; an
# executable keeps it to itself. Only the folder's own headers are linked,
# not its subfolders: a folder nested in another (vidpump/imaging in vidpump)
# is a library of its own and seen only by those that link that one.
# The links are made at configure time; a header added to the folder makes
# the next build configure again.
function(cv_export_folder target folder)
  cmake_parse_arguments(E "" "" "FILES" ${ARGN})
  set(src ${PROJECT_SOURCE_DIR}/${folder})
  set(root ${CMAKE_BINARY_DIR}/exports/${target})
  if(E_FILES)
    set(headers ${E_FILES})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${src} ${src}/*.h)
  endif()
  # Links of headers since removed go with the rest.
  file(GLOB stale LIST_DIRECTORIES false ${root}/${folder}/*)
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(h ${headers})
    file(CREATE_LINK ${src}/${h} ${root}/${folder}/${h} SYMBOLIC)
  endforeach()

  get_target_property(exported ${target} CV_EXPORTS_ROOT)
  if(exported)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY CV_EXPORTS_ROOT ${root})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# cv_see_own_folders(<target>)
# A program, test or tool sees the folders of the source files it compiles
# (a test its tests/ folder's helpers, a fuzzer the folder of a file it
# compiles in) without a library of their own.
function(cv_see_own_folders target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(s ${sources})
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(GET abs PARENT_PATH parent)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${parent} NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${parent} NORMALIZE in_build)
    if(in_tree AND NOT in_build)
      file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${parent})
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    cv_export_folder(${target} ${folder})
  endforeach()
endfunction()
