# `cmake --install` gives a host everything it needs to build against the library without this source tree:
#
#   dov::dov    the shared library and the headers of its exported API (what a host links)
#   dov::model  static libraries for the model's side: component ports, trace sources, the image loader,
#               checkpoints and the utilities they use (what a model or plug-in links, beside dov::dov)
#
# A project finds both with find_package(dov).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dov)

# The model kit, in link order: each library may use only those after it.
set(DOV_MODEL_LIBRARIES
    dov_checkpoint dov_loader dov_trace dov_kova_instance dov_kova_codec dov_support_ports dov_support_process
    dov_support_json dov_support_util dov_interfaces dov_os)
add_library(dov_model INTERFACE)
target_link_libraries(dov_model INTERFACE ${DOV_MODEL_LIBRARIES})
set_target_properties(dov_model PROPERTIES EXPORT_NAME model)
add_library(dov::model ALIAS dov_model)

install(TARGETS dov ${DOV_MODEL_LIBRARIES} dov_model EXPORT dovTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT dovTargets NAMESPACE dov:: DESTINATION ${DOV_CMAKE_DIR})

# The host's headers: the exported API and the abstract interfaces it speaks.
set(DOV_HOST_HEADERS
    Framework/Runtime/dov.h
    Framework/Runtime/ApiVersion.h
    Framework/Runtime/ExportedApi.h
    Framework/Runtime/HostReporting.h
    Framework/Runtime/Initialize.h
    Framework/Runtime/ModuleBase.h
    Framework/Runtime/ParseAndConfigure.h
    Framework/Runtime/ComponentFactory.h
    Framework/Runtime/HXControlProtocol.h
    Framework/Engine/ExecutionControlPorts.h
    Framework/dov/dov_vepu_target.h)
foreach(header IN LISTS DOV_HOST_HEADERS)
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/src/${header} DESTINATION ${DOV_INSTALL_INCLUDEDIR}/${dir})
endforeach()
# The model kit's headers: each of its folders whole.
foreach(dir interfaces os support/util support/json support/process support/ports kova/codec kova/instance trace
            checkpoint loader)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir}/ DESTINATION ${DOV_INSTALL_INCLUDEDIR}/${dir}
        FILES_MATCHING PATTERN "*.h")
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dovConfig.cmake.in
    ${PROJECT_BINARY_DIR}/dovConfig.cmake INSTALL_DESTINATION ${DOV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dovConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dovConfig.cmake ${PROJECT_BINARY_DIR}/dovConfigVersion.cmake
    DESTINATION ${DOV_CMAKE_DIR})
