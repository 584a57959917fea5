# How targets built on xpu_host run their kernels.

# Declares that the work-items of every kernel of `target` wait at a barrier at most once, so
# that their work-groups run as nested calls, which are faster than fibers but cannot follow a
# second barrier. A declared kernel that waits again fails its launch.
#
# The mode is compiled into each launch. A launcher that several targets compile from a header
# as inline code is kept once where they are linked together, and runs in that copy's mode for
# all of them: every target that compiles it must be declared alike. The runtime warns at the
# first launch of a kernel it finds compiled both ways.
function(xpu_host_work_items_wait_at_most_once target)
  target_compile_definitions(${target} PRIVATE XPU_HOST_WORK_ITEMS_WAIT_AT_MOST_ONCE)
endfunction()

# The target itself is built for any x86-64. Its `sources` that hold kernels are built again, once
# for each wider instruction set the kernels' half arithmetic can use, each as an image beside
# the target; the runtime loads the widest the CPU runs at the target's first launch, and its
# launches run that image's builds of their kernels.
#
# The images of one build carry its identity, a digest of their objects: it changes whenever the
# kernels' sources, the headers they include or their flags do. The target knows it, and loads
# no image that carries another.
function(xpu_host_kernel_images target)
  get_target_property(xpu_host_dir xpu_host SOURCE_DIR)
  set(avx2_f16c_flags -mavx2 -mf16c)
  set(avx512_fp16_flags -mavx512f -mavx512bw -mavx512vl -mavx512fp16)
  set(identity ${target}_kernel_identity)
  set(image_source ${CMAKE_CURRENT_BINARY_DIR}/${identity}.cpp)
  set(registration ${CMAKE_CURRENT_BINARY_DIR}/${target}_kernel_images.cpp)
  set(images "")
  set(object_libraries "")
  set(objects "")
  foreach(set avx2_f16c avx512_fp16)
    set(image ${target}_kernels_${set})
    add_library(${image}_objects OBJECT ${ARGN})
    target_compile_options(${image}_objects PRIVATE ${${set}_flags}
                                                    $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
    target_compile_definitions(${image}_objects
                               PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${image}_objects
                               PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${image}_objects PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    # Its copies of inline code use instructions that the CPUs running the rest of the process may
    # lack: none may stand in for another's. The version script exports only what the runtime
    # looks up.
    set_target_properties(${image}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                      VISIBILITY_INLINES_HIDDEN ON)
    add_library(${image} MODULE $<TARGET_OBJECTS:${image}_objects> ${image_source})
    target_link_libraries(${image} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    target_link_options(${image} PRIVATE -Wl,--version-script=${xpu_host_dir}/kernel_image.map)
    set_target_properties(${image} PROPERTIES
      PREFIX "" CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${xpu_host_dir}/kernel_image.map
      LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
    add_dependencies(${image} ${identity})
    add_dependencies(${target} ${image})
    list(APPEND images "${set}=${image}${CMAKE_SHARED_MODULE_SUFFIX}")
    list(APPEND object_libraries ${image}_objects)
    list(APPEND objects $<TARGET_OBJECTS:${image}_objects>)
  endforeach()
  list(JOIN images , images)
  # The stamp is rewritten each time, the sources only when the identity changes: an unchanged
  # one recompiles and relinks nothing, and is not computed again at the next build.
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${identity}.stamp)
  add_custom_command(
    OUTPUT ${stamp} ${image_source} ${registration}
    COMMAND ${CMAKE_COMMAND} -D IMAGE_SOURCE=${image_source} -D REGISTRATION=${registration}
            -D IMAGES=${images} -D STAMP=${stamp} -P ${xpu_host_dir}/KernelImageIdentity.cmake
            -- ${objects}
    DEPENDS ${objects} ${xpu_host_dir}/KernelImageIdentity.cmake
    COMMENT "Identity of the kernel images of ${target}" COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${identity} DEPENDS ${image_source} ${registration})
  add_dependencies(${identity} ${object_libraries})
  # Toplevel assembly is safer outside link-time optimisation.
  set_source_files_properties(${image_source} PROPERTIES COMPILE_OPTIONS -fno-lto)
  add_library(${target}_kernel_registration OBJECT ${registration})
  target_link_libraries(${target}_kernel_registration PRIVATE xpu_host)
  add_dependencies(${target}_kernel_registration ${identity})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_kernel_registration>)
endfunction()
