# Windows under a real display: the search must wait for a key, then go on.
add_executable(show_template_windows ${CMAKE_CURRENT_SOURCE_DIR}/windows/show_template_windows.cpp)
target_link_libraries(show_template_windows PRIVATE vision)
add_test(NAME TemplateSearch.WindowsWaitForAKeyUnderXvfb
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/windows/expect_key_wait.sh Result $<TARGET_FILE:show_template_windows>
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(TemplateSearch.WindowsWaitForAKeyUnderXvfb PROPERTIES TIMEOUT 90)
