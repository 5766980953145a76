// The translation unit that builds the test programs' precompiled header (cmake/tests.cmake).
