/*
 * Sorts failures into the two classes the re-run policy needs: a pool timeout, a closed pool or a
 * broken connection counts as a lost connection, and a system error number becomes IoLost only for
 * the broken-connection errors listed, every other number plain Io.
 */
#include "db/errors.hpp"

#include <cerrno>

namespace db {

DbErrorClass classify_driver_error(const DriverError& error) {
    switch (error.kind) {
        case DriverError::Kind::PoolTimeout:
        case DriverError::Kind::PoolClosed:
        case DriverError::Kind::IoLost:
            return DbErrorClass::ConnectionLost;
        default:
            return DbErrorClass::Other;
    }
}

DriverError::Kind io_kind_for_errno(int error_number) {
    switch (error_number) {
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case EPIPE:
        case ETIMEDOUT:
            return DriverError::Kind::IoLost;
        default:
            return DriverError::Kind::Io;
    }
}

}  // namespace db
