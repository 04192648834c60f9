// Leak checking in the sanitizer build: blocks that libraries below the
// program keep and never hand back, which are not the program's leaks.
// - fontconfig keeps a few blocks of its caches for the life of the
//   process, which Qt's font database never hands back (the window tests);
// - PostgreSQL's ODBC driver leaves a block of a connection the server
//   broke off (pg_ctl stop -m immediate) behind (the store's tests; their
//   child programs read the same list from tests/store/lsan_odbc.supp).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ASAN 1
#endif

#ifdef VANTREL_ASAN
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:psqlodbcw.so\n"; }
#endif
