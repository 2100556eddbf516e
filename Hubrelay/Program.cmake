# The hub program Hubrelay: main.cpp over the hub's library.
add_executable(Hubrelay ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Hubrelay PRIVATE HubrelayLib)

# Started by hand where it cannot work, the program names the folder and the reason, and fails.
suite_add_server_failure_tests(Hubrelay)
# Asked for its usage, it prints it and starts nothing.
suite_add_server_usage_test(Hubrelay)
