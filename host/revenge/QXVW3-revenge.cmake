# The CMake package's component "revenge": the imported target QXVW3::qxvw3-revenge, the librevenge
# import library. Its public header includes librevenge's, so librevenge-0.0 is found first (with
# pkg-config, as librevenge installs no CMake package).
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::QXVW3_LIBREVENGE)
  pkg_check_modules(QXVW3_LIBREVENGE QUIET IMPORTED_TARGET librevenge-0.0)
endif()
if(TARGET PkgConfig::QXVW3_LIBREVENGE)
  include("${CMAKE_CURRENT_LIST_DIR}/QXVW3RevengeTargets.cmake")
  set(QXVW3_revenge_FOUND TRUE)
else()
  set(QXVW3_revenge_FOUND FALSE)
  set(QXVW3_NOT_FOUND_MESSAGE "QXVW3 component revenge needs librevenge-0.0, which pkg-config does not find")
endif()
