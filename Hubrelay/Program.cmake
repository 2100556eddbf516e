# The hub program Hubrelay: main.cpp over the hub's library.
add_executable(Hubrelay ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Hubrelay PRIVATE HubrelayLib)
