# Installation: the programs, the array library with its header, a CMake
# package and a pkg-config file for the library, and the manual pages.
#
#   cmake --install build --prefix P
#
#   P/bin/                        jackstat, jacktau, jackrew, jackmulti, deviates3, pairs-*
#   P/<libdir>/                   libkalvoutil.a (or .so with BUILD_SHARED_LIBS)
#   P/include/kalvoutil.h
#   P/<libdir>/cmake/kalvoutil/   find_package(kalvoutil CONFIG) -> kalvoutil::kalvoutil
#   P/<libdir>/pkgconfig/kalvoutil.pc
#   P/<libdir>/                   librova.a (or .so): the analyses for C++ callers
#   P/include/rova.h, rova_c.h
#   P/<libdir>/cmake/rova/        find_package(rova CONFIG) -> rova::rova
#   P/<libdir>/pkgconfig/rova.pc
#   P/share/man/man3/rova.3
#   P/share/man/man1, man3        the manual pages
#
# Only the programs named here and the library are installed; test and
# benchmark executables never are.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ROVA_PROGRAMS jackstat jacktau jackrew jackmulti jackstream jackfss deviates3 pairs-naive pairs-minstd pairs-naive-paced pairs-minstd-paced)
set(ROVA_INSTALLED_PROGRAMS "")
foreach(p IN LISTS ROVA_PROGRAMS)
  if(TARGET ${p})
    list(APPEND ROVA_INSTALLED_PROGRAMS ${p})
  endif()
endforeach()

# ---- Programs ----
# With the shared library, an installed jackstat looks for it in the
# prefix's own libdir first, so a prefix in a home directory or a moved
# tree works without LD_LIBRARY_PATH.
if(BUILD_SHARED_LIBS AND ROVA_INSTALLED_PROGRAMS AND NOT DEFINED CMAKE_INSTALL_RPATH)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(rova_rpath "${CMAKE_INSTALL_LIBDIR}")
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(rova_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH rova_rel "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(rova_rpath "$ORIGIN/${rova_rel}")
  endif()
  set_target_properties(${ROVA_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "${rova_rpath}")
endif()

if(ROVA_INSTALLED_PROGRAMS)
  install(TARGETS ${ROVA_INSTALLED_PROGRAMS}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

# ---- Library, header, CMake package ----
# install(TARGETS) takes a relative PUBLIC_HEADER relative to the folder
# it is called from, here the top level: anchor it at the library's own.
get_target_property(rova_headers kalvoutil PUBLIC_HEADER)
get_target_property(rova_lib_dir kalvoutil SOURCE_DIR)
set(rova_abs_headers "")
foreach(h IN LISTS rova_headers)
  if(NOT IS_ABSOLUTE "${h}")
    set(h "${rova_lib_dir}/${h}")
  endif()
  list(APPEND rova_abs_headers "${h}")
endforeach()
set_target_properties(kalvoutil PROPERTIES PUBLIC_HEADER "${rova_abs_headers}")

# rova_install_library(NAME): the library target NAME with its public
# header, and its CMake package: find_package(NAME CONFIG) gives NAME::NAME,
# from cmake/NAMEConfig.cmake.in.  The routines and their layout are fixed
# within a major version.
function(rova_install_library name)
  install(TARGETS ${name} EXPORT ${name}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
            NAMELINK_COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets
    NAMESPACE ${name}::
    FILE ${name}Targets.cmake
    DESTINATION ${dir}
    COMPONENT Development)
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
    ${PROJECT_BINARY_DIR}/package/${name}Config.cmake
    INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/package/${name}Config.cmake
    ${PROJECT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    DESTINATION ${dir}
    COMPONENT Development)
endfunction()

rova_install_library(kalvoutil)

# ---- The analyses for C++ callers: library, header, CMake package ----
# librova holds the whole analysis core; it needs libm, which its package
# and .pc file name.
if(TARGET rova)
  set_target_properties(rova PROPERTIES PUBLIC_HEADER
    "${PROJECT_SOURCE_DIR}/api/rova.h;${PROJECT_SOURCE_DIR}/api/rova_c.h;${PROJECT_SOURCE_DIR}/api/rova_stream.h;${PROJECT_SOURCE_DIR}/api/rova_stream_c.h;${PROJECT_SOURCE_DIR}/api/rova_fss.h")
  if(BUILD_SHARED_LIBS AND NOT DEFINED CMAKE_INSTALL_RPATH)
    set_target_properties(rova PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  rova_install_library(rova)
endif()

# ---- pkg-config ----
# kalvoutil is compiled as C++ but calls nothing of the C++ runtime, so a
# C program links it with the C compiler alone; rova is linked with the
# C++ compiler, which brings the C++ runtime.  The files are written at
# install time, so that their paths name the prefix actually installed
# into (cmake --install --prefix P), not the one configured.
set(ROVA_PC_NAMES kalvoutil)
if(TARGET rova)
  list(APPEND ROVA_PC_NAMES rova)
endif()
foreach(pc IN LISTS ROVA_PC_NAMES)
  set(ROVA_PC_IN ${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in)
  set(ROVA_PC_OUT ${PROJECT_BINARY_DIR}/package/${pc}.pc)
  install(CODE "
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(ROVA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ROVA_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ROVA_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    foreach(d LIBDIR INCLUDEDIR)
      if(NOT IS_ABSOLUTE \"\${ROVA_PC_\${d}}\")
        set(ROVA_PC_\${d} \"\\\${prefix}/\${ROVA_PC_\${d}}\")
      endif()
    endforeach()
    configure_file(\"${ROVA_PC_IN}\" \"${ROVA_PC_OUT}\" @ONLY)
  " COMPONENT Development)
  install(FILES ${ROVA_PC_OUT}
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
endforeach()

# ---- Manual pages ----
# The four pair-stream programs share one page; the other three names are
# symbolic links to it.  Every routine of the library has a symbolic link
# to kalvoutil(3), so that "man cdvector" finds it.  Links rather than
# ".so" stubs: a stub names its target by a path relative to the top of
# the manual tree, which breaks when the page is read from elsewhere.
set(ROVA_MAN_DIR ${PROJECT_SOURCE_DIR}/man)

# rova_man_links(SECTION target name...): at install time, a link
# name.SECTION -> target in the section's folder (DESTDIR honoured).
function(rova_man_links section target)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_MANDIR}")
    set(dir "\$ENV{DESTDIR}${CMAKE_INSTALL_MANDIR}/man${section}")
  else()
    set(dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man${section}")
  endif()
  set(component Runtime)
  if(section STREQUAL "3")
    set(component Development)
  endif()
  install(CODE "
    foreach(name ${ARGN})
      message(STATUS \"Installing link: ${dir}/\${name}.${section} -> ${target}\")
      file(CREATE_LINK ${target} \"${dir}/\${name}.${section}\" SYMBOLIC)
    endforeach()
  " COMPONENT ${component})
endfunction()

set(ROVA_PAIR_PROGRAMS pairs-naive pairs-minstd pairs-naive-paced pairs-minstd-paced)
set(ROVA_PAIR_PAGE pairs-minstd)
foreach(p jackstat jacktau jackrew jackmulti jackstream jackfss deviates3)
  if(TARGET ${p})
    install(FILES ${ROVA_MAN_DIR}/${p}.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  endif()
endforeach()
set(rova_pairs_present OFF)
set(rova_pair_links "")
foreach(p IN LISTS ROVA_PAIR_PROGRAMS)
  if(TARGET ${p})
    set(rova_pairs_present ON)
    if(NOT p STREQUAL ROVA_PAIR_PAGE)
      list(APPEND rova_pair_links ${p})
    endif()
  endif()
endforeach()
if(rova_pairs_present)
  install(FILES ${ROVA_MAN_DIR}/${ROVA_PAIR_PAGE}.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  if(rova_pair_links)
    rova_man_links(1 ${ROVA_PAIR_PAGE}.1 ${rova_pair_links})
  endif()
endif()

# The routines of kalvoutil.h, in the order of the header.
set(ROVA_LIBRARY_ROUTINES
  kalvoerror
  vector ivector cvector lvector dvector slvector civector cdvector
  free_vector free_ivector free_cvector free_lvector free_dvector free_slvector
  zero_dvector zero_ivector
  matrix dmatrix imatrix cimatrix cdmatrix
  free_matrix free_dmatrix free_imatrix
  submatrix convert_matrix free_submatrix free_convert_matrix
  zero_dmatrix zero_imatrix
  f3tensor d3tensor cd3tensor free_f3tensor free_d3tensor zero_d3tensor
  d4tensor cd4tensor free_d4tensor zero_d4tensor)
install(FILES ${ROVA_MAN_DIR}/kalvoutil.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
rova_man_links(3 kalvoutil.3 ${ROVA_LIBRARY_ROUTINES})
if(TARGET rova)
  install(FILES ${ROVA_MAN_DIR}/rova.3
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
endif()
