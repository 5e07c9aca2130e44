# The version test compares the headers' macros with the project's version.
target_compile_definitions(test_version PRIVATE VISION_PROJECT_VERSION="${PROJECT_VERSION}")
