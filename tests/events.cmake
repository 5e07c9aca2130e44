# Visual events, visiontest and the bundled test pictures.

add_subdirectory(${PROJECT_SOURCE_DIR}/testdata/generator ${CMAKE_BINARY_DIR}/testdata/generator)

# The committed pictures are exactly what the generator draws.
add_test(NAME testdata_matches_generator
         COMMAND make_testdata --check testdata/astronaut.png testdata
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
