# ostrovane_link_dynamic(target): links the target against the shared C and
# C++ runtimes even when the build links programs statically
# (OSTROVANE_STATIC). The plug-in library must be shared, and only a
# dynamically linked program can load it with dlopen; under qemu-user the
# cross toolchain's runtime is found through the emulator's -L prefix.
function(ostrovane_link_dynamic target)
  if(OSTROVANE_STATIC)
    get_target_property(options ${target} LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -static)
      set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
    endif()
  endif()
endfunction()
