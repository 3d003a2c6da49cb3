# What the ARM64 Windows programs link instead of a C and C++ runtime (see
# cmake/toolchains/aarch64-w64-windows.cmake): import libraries of the system DLLs made
# from the .def files here, and runtime.S.
enable_language(ASM)
set(import_libraries "")
foreach(dll IN ITEMS kernel32 ucrtbase)
  set(definition ${CMAKE_CURRENT_LIST_DIR}/${dll}.def)
  set(library ${PROJECT_BINARY_DIR}/import-libraries/lib${dll}.a)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/import-libraries
    COMMAND ${MIRELINE_DLLTOOL} -m arm64 -d ${definition} -l ${library}
    DEPENDS ${definition}
    COMMENT "Import library of ${dll}.dll")
  list(APPEND import_libraries ${library})
endforeach()
add_custom_target(mireline_import_libraries DEPENDS ${import_libraries})

add_library(mireline_arm64_runtime_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/runtime.S)
add_library(mireline_arm64_runtime INTERFACE)
target_sources(mireline_arm64_runtime INTERFACE $<TARGET_OBJECTS:mireline_arm64_runtime_objects>)
target_link_libraries(mireline_arm64_runtime INTERFACE ${import_libraries})
add_dependencies(mireline_arm64_runtime mireline_import_libraries mireline_arm64_runtime_objects)
