# Tools that make builds faster without changing what is built. Each is
# optional: a machine without it builds as before, only slower.

# mold links the large sanitizer test programs several times faster than
# GNU ld; lld is the fallback. Checked by linking a test program, so a
# compiler that does not know the flag simply keeps its default linker.
if(NADREL_FAST_LINKER AND NOT CMAKE_LINKER_TYPE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=mold" NADREL_HAVE_MOLD)
  if(NADREL_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  else()
    check_linker_flag(CXX "-fuse-ld=lld" NADREL_HAVE_LLD)
    if(NADREL_HAVE_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()

# ccache speeds up repeated local builds. CI builds from a cold clone, where
# a cache only costs time, so it stays off there (CI=true).
if(NADREL_CCACHE AND NOT DEFINED ENV{CI} AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(NADREL_CCACHE_PROGRAM ccache)
  if(NADREL_CCACHE_PROGRAM)
    # Precompiled headers are cacheable only with these sloppiness settings.
    set(launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${NADREL_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-fpch-preprocess)
    endif()
  endif()
endif()
