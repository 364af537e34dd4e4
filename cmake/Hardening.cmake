# Hardening as Debian builds its packages: position-independent executables,
# full RELRO with immediate binding, stack protector and _FORTIFY_SOURCE=2.
# Included before any target is made so that every object gets the flags.
# Sanitizer builds check more than this already and are left as they are.
option(TAVRIK_HARDENING "Build hardened (PIE, full RELRO, stack protector, fortify)" ON)
if(TAVRIK_HARDENING AND NOT TAVRIK_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong)
  # Fortify needs the optimiser; unoptimised builds would only warn about it.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # A position-independent tavrik carries relative relocations (vtables and
  # tables of pointers); packed (DT_RELR, binutils >= 2.38, glibc >= 2.36)
  # their table shrinks to a few KB.  Start-up time stays the same: applying
  # them is what costs.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TAVRIK_HAVE_PACKED_RELOCS)
  if(TAVRIK_HAVE_PACKED_RELOCS)
    add_link_options(LINKER:-z,pack-relative-relocs)
  endif()
endif()
