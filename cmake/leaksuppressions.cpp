// Linked into every test, fuzz and program of the sanitizer build (see KvtHelpers.cmake).
//
// Fontconfig keeps a few blocks for the life of the process once text has been laid out, by a
// widget or by a metafile's text records, and D-Bus keeps its connection's buffers when Qt talks
// to a desktop session under X; the leak checker would report them as ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

// The list of suppressions used would land on the standard error of every program, where the
// tests check that a command prints nothing but its own words.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
