// The owner of the test programs' precompiled GoogleTest header (cmake/VtrTestCode.cmake):
// a test program without tests, built so that its precompiled header can be reused.
