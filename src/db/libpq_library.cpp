/*
 * Loads the PostgreSQL client library at run time instead of linking it, and gives the rest of the
 * program the usual libpq functions as plain forwards. A single X-macro list names every function
 * used; it expands once into the pointer fields of Api and once into the lookups that fill them.
 * The library is opened on the first call to api() and kept in a function-local static, and it is
 * never closed once every lookup succeeds. load() reports whether that worked, and each forward
 * fetches its pointer through need, which aborts the process if that pointer is null.
 */
#include "db/libpq_library.hpp"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/shared_library.hpp"

namespace db::libpq {
namespace {

// The library's name carries its ABI version, the one the headers above describe.
constexpr const char* kSoname = "libpq.so.5";

// Each forward below reads a field of the same name on Api, so a new forward needs its name in
// this list. Every name listed must resolve, or the whole library is refused.
#define DUNMARROW_LIBPQ_FUNCTIONS(X)                                                                      \
    X(PQcancel) X(PQclear) X(PQconnectPoll) X(PQconnectStartParams) X(PQconsumeInput) X(PQerrorMessage) \
    X(PQfinish) X(PQflush) X(PQfname) X(PQfreeCancel) X(PQfreemem) X(PQftype) X(PQgetCancel)             \
    X(PQgetCopyData) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQgssEncInUse)         \
    X(PQisBusy) X(PQlibVersion) X(PQnfields) X(PQntuples) X(PQputCopyEnd) X(PQresultErrorField)          \
    X(PQresultErrorMessage) X(PQresultStatus) X(PQsendQuery) X(PQsendQueryParams) X(PQsetErrorVerbosity) \
    X(PQsetNoticeProcessor) X(PQsetSingleRowMode) X(PQsocket) X(PQsslInUse) X(PQstatus)                  \
    X(PQtransactionStatus)

struct Api {
// decltype gives each field the exact pointer type of libpq-fe.h's declaration, so calls through
// it are type-checked; every field starts null.
#define DUNMARROW_POINTER(name) decltype(&::name) name = nullptr;
    DUNMARROW_LIBPQ_FUNCTIONS(DUNMARROW_POINTER)
#undef DUNMARROW_POINTER
    void* handle = nullptr;
    std::string error;
};

Api open_library() {
    Api api;
    auto opened = shared_library::open(kSoname, "the PostgreSQL client library");
    if (!opened) {
        // When opening fails, the Api keeps only the error text and every pointer stays null.
        api.error = std::move(opened.error());
        return api;
    }
    void* handle = *opened;
    std::string missing;
// Each function is looked up by its own spelling, and missing ones are gathered into a
// comma-separated list so a single message names them all.
#define DUNMARROW_RESOLVE(name)                                                                     \
    api.name = reinterpret_cast<decltype(&::name)>(shared_library::function(handle, #name));      \
    if (!api.name) missing += (missing.empty() ? "" : ", ") + std::string(#name);
    DUNMARROW_LIBPQ_FUNCTIONS(DUNMARROW_RESOLVE)
#undef DUNMARROW_RESOLVE
    if (!missing.empty()) {
        // An older libpq than the one built against: nothing of it is used.
        shared_library::close(handle);
        // Resetting to Api{} nulls every pointer again, so none is left pointing into the closed
        // library; only the error text is set afterwards.
        api = Api{};
        api.error = std::string("the PostgreSQL client library ") + kSoname + " lacks " + missing;
        return api;
    }
    // handle is set last and only after every lookup has succeeded, so a non-null handle is what
    // load() takes to mean all pointers are filled.
    api.handle = handle;  // kept for the life of the process
    return api;
}

const Api& api() {
    // A function-local static is initialized once, and concurrent first callers wait for that
    // single initialization. A failure is kept and never retried.
    static const Api loaded = open_library();
    return loaded;
}

// Every caller holds a connection or a result, which only a loaded library can have made.
template <typename F>
F need(F f, const char* name) {
    // A null pointer here means the load failed, so the process stops and names the function on
    // stderr instead of calling through null.
    if (!f) {
        std::fprintf(stderr, "dunmarrow: %s called before libpq was loaded\n", name);
        std::abort();
    }
    return f;
}

// Fetches and checks the named pointer in one expression, which keeps each forward below to a
// single line.
#define DUNMARROW_CALL(name) need(api().name, #name)

}  // namespace

// Returns the error recorded at load time; it is the same text on every call, since the load is
// never repeated.
std::expected<void, std::string> load() {
    const Api& loaded = api();
    if (!loaded.handle) return std::unexpected(loaded.error);
    return {};
}

}  // namespace db::libpq

// The forwards, with libpq-fe.h's own declarations (and so their C linkage).
using db::libpq::need;
using db::libpq::api;

// Each forward passes its arguments and result through unchanged to the pointer that api()
// resolved, so code written against libpq-fe.h reaches the loaded library without knowing it was
// loaded at run time.
int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) { return DUNMARROW_CALL(PQcancel)(cancel, errbuf, errbufsize); }
void PQclear(PGresult* res) { DUNMARROW_CALL(PQclear)(res); }
PostgresPollingStatusType PQconnectPoll(PGconn* conn) { return DUNMARROW_CALL(PQconnectPoll)(conn); }
PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values, int expand_dbname) {
    return DUNMARROW_CALL(PQconnectStartParams)(keywords, values, expand_dbname);
}
int PQconsumeInput(PGconn* conn) { return DUNMARROW_CALL(PQconsumeInput)(conn); }
char* PQerrorMessage(const PGconn* conn) { return DUNMARROW_CALL(PQerrorMessage)(conn); }
void PQfinish(PGconn* conn) { DUNMARROW_CALL(PQfinish)(conn); }
int PQflush(PGconn* conn) { return DUNMARROW_CALL(PQflush)(conn); }
char* PQfname(const PGresult* res, int field_num) { return DUNMARROW_CALL(PQfname)(res, field_num); }
void PQfreeCancel(PGcancel* cancel) { DUNMARROW_CALL(PQfreeCancel)(cancel); }
void PQfreemem(void* ptr) { DUNMARROW_CALL(PQfreemem)(ptr); }
Oid PQftype(const PGresult* res, int field_num) { return DUNMARROW_CALL(PQftype)(res, field_num); }
PGcancel* PQgetCancel(PGconn* conn) { return DUNMARROW_CALL(PQgetCancel)(conn); }
int PQgetCopyData(PGconn* conn, char** buffer, int async) { return DUNMARROW_CALL(PQgetCopyData)(conn, buffer, async); }
PGresult* PQgetResult(PGconn* conn) { return DUNMARROW_CALL(PQgetResult)(conn); }
int PQgetisnull(const PGresult* res, int tup_num, int field_num) { return DUNMARROW_CALL(PQgetisnull)(res, tup_num, field_num); }
int PQgetlength(const PGresult* res, int tup_num, int field_num) { return DUNMARROW_CALL(PQgetlength)(res, tup_num, field_num); }
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) { return DUNMARROW_CALL(PQgetvalue)(res, tup_num, field_num); }
int PQgssEncInUse(PGconn* conn) { return DUNMARROW_CALL(PQgssEncInUse)(conn); }
int PQisBusy(PGconn* conn) { return DUNMARROW_CALL(PQisBusy)(conn); }
int PQlibVersion(void) { return DUNMARROW_CALL(PQlibVersion)(); }
int PQnfields(const PGresult* res) { return DUNMARROW_CALL(PQnfields)(res); }
int PQntuples(const PGresult* res) { return DUNMARROW_CALL(PQntuples)(res); }
int PQputCopyEnd(PGconn* conn, const char* errormsg) { return DUNMARROW_CALL(PQputCopyEnd)(conn, errormsg); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { return DUNMARROW_CALL(PQresultErrorField)(res, fieldcode); }
char* PQresultErrorMessage(const PGresult* res) { return DUNMARROW_CALL(PQresultErrorMessage)(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return DUNMARROW_CALL(PQresultStatus)(res); }
int PQsendQuery(PGconn* conn, const char* query) { return DUNMARROW_CALL(PQsendQuery)(conn, query); }
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
    return DUNMARROW_CALL(PQsendQueryParams)(conn, command, nParams, paramTypes, paramValues, paramLengths,
                                             paramFormats, resultFormat);
}
PGVerbosity PQsetErrorVerbosity(PGconn* conn, PGVerbosity verbosity) {
    return DUNMARROW_CALL(PQsetErrorVerbosity)(conn, verbosity);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
    return DUNMARROW_CALL(PQsetNoticeProcessor)(conn, proc, arg);
}
int PQsetSingleRowMode(PGconn* conn) { return DUNMARROW_CALL(PQsetSingleRowMode)(conn); }
int PQsocket(const PGconn* conn) { return DUNMARROW_CALL(PQsocket)(conn); }
int PQsslInUse(PGconn* conn) { return DUNMARROW_CALL(PQsslInUse)(conn); }
ConnStatusType PQstatus(const PGconn* conn) { return DUNMARROW_CALL(PQstatus)(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { return DUNMARROW_CALL(PQtransactionStatus)(conn); }
