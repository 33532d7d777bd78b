# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(KG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Relative relocations packed into a bitmap (DT_RELR, binutils 2.38 and glibc 2.36 on): the relocation tables the
# loader reads at every start shrink from 24 bytes a pointer to a few bits.
# (A linker that does not know it for the target only warns and ignores it, as binutils 2.40 does for arm64: the
# check counts a warning as no.)
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs" KG_HAVE_PACK_RELATIVE_RELOCS)
if(KG_HAVE_PACK_RELATIVE_RELOCS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()
