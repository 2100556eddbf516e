# The hub program Hubrelay: main.cpp over the hub's library.
add_executable(Hubrelay ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Hubrelay PRIVATE HubrelayLib)

# Started by hand where it cannot work: a registry folder that cannot be made (a file stands in its
# way), a folder of endpoints that is a file. The program names the folder and the reason, and
# fails.
add_test(NAME Hubrelay.Program.RegistrationWhereNoRegistryCanBeSaysWhy
         COMMAND sh -c "\"$0\" /RegServer; echo \"exit status $?\"" $<TARGET_FILE:Hubrelay>)
set_tests_properties(Hubrelay.Program.RegistrationWhereNoRegistryCanBeSaysWhy PROPERTIES TIMEOUT 30
  ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=$<TARGET_FILE:Hubrelay>/registry"
  PASS_REGULAR_EXPRESSION
  "Hubrelay registration failed: the keys the registration writes cannot be read: cannot read the registry file '[^']*/Hubrelay/registry/HKEY_CLASSES_ROOT.reg': Not a directory\nexit status [1-9]")
add_test(NAME Hubrelay.Program.AServerWithoutAFolderOfEndpointsSaysWhy
         COMMAND sh -c "\"$0\"; echo \"exit status $?\"" $<TARGET_FILE:Hubrelay>)
set_tests_properties(Hubrelay.Program.AServerWithoutAFolderOfEndpointsSaysWhy PROPERTIES TIMEOUT 30
  ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=${CMAKE_CURRENT_BINARY_DIR}/unusable-endpoints/registry;TMP=${CMAKE_CURRENT_BINARY_DIR}/unusable-endpoints;PLATFORM_COM_DIR=$<TARGET_FILE:Hubrelay>"
  PASS_REGULAR_EXPRESSION
  "Hubrelay: the class objects could not be registered: [^\n]*/Hubrelay is not a folder \\(0x80070005\\)\nexit status 1")
