/*
 * Turns negative result codes into text along two separate paths. One searches a constant table
 * compiled in here, so it answers even when avutil is not bound, and reports an unlisted code with
 * nullptr. The other has the bound av_strerror write into a buffer, falls back to a numbered
 * message when that pointer is null, and offers a per-thread buffer to callers that want a plain
 * string. Neither path consults the other, so the same code may be worded differently by each.
 */
#include "runtime/ErrorList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/AVUtilStubs.h"

namespace wodex {

// Builds one row together with its trailing comma, which is why the rows using it have none of
// their own. It takes the positive errno name and negates it: where ENOENT is 2, the row holds -2.
#define WX_ERRNO(e, text) {-(e), text},

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this source. Order matters only between rows of equal code: the search
// stops at the first, so a later row with the same value is never reached.
const TErrorItem CErrorList[] = {
    // FFmpeg's own codes, with FFmpeg's texts.
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL,
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {AVERROR_INPUT_CHANGED,
     "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED,
     "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
    {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},

    // errno codes, negated (AVERROR(e)), with this system's values.
    WX_ERRNO(ENOENT, "No such file or directory")
    WX_ERRNO(ESRCH, "No such process")
    WX_ERRNO(EINTR, "Interrupted function call")
    WX_ERRNO(EIO, "I/O error")
    WX_ERRNO(ENXIO, "No such device or address")
    WX_ERRNO(E2BIG, "Argument list too long")
    WX_ERRNO(ENOEXEC, "Exec format error")
    WX_ERRNO(EBADF, "Bad file number")
    WX_ERRNO(ECHILD, "No child processes")
    WX_ERRNO(EAGAIN, "Resource temporarily unavailable / Try again")
    WX_ERRNO(ENOMEM, "Not enough space / Out of memory")
    WX_ERRNO(EACCES, "Permission denied")
    WX_ERRNO(EFAULT, "Bad address")
    WX_ERRNO(ENOTBLK, "Block device required")
    WX_ERRNO(EBUSY, "Device or resource busy")
    WX_ERRNO(EEXIST, "File exists")
    WX_ERRNO(EXDEV, "Cross-device link")
    WX_ERRNO(ENODEV, "No such device")
    WX_ERRNO(ENOTDIR, "Not a directory")
    WX_ERRNO(EISDIR, "Is a directory")
    WX_ERRNO(EINVAL, "Invalid argument / Invalid data found when processing input")
    WX_ERRNO(ENFILE, "Too many open files in system / File table overflow")
    WX_ERRNO(EMFILE, "Too many open files")
    WX_ERRNO(ENOTTY, "Inappropriate I/O control operation / Not a typewriter")
    WX_ERRNO(ETXTBSY, "Text file busy")
    WX_ERRNO(EFBIG, "File too large")
    WX_ERRNO(ENOSPC, "No space left on device")
    WX_ERRNO(ESPIPE, "Illegal seek")
    WX_ERRNO(EROFS, "Read-only file system")
    WX_ERRNO(EMLINK, "Too many links")
    WX_ERRNO(EPIPE, "Broken pipe")
    WX_ERRNO(EDOM, "Math argument out of domain of func")
    WX_ERRNO(ERANGE, "Math result not representable")
    WX_ERRNO(EDEADLK, "Resource deadlock avoided")
    WX_ERRNO(ENAMETOOLONG, "File name too long")
    WX_ERRNO(ENOLCK, "No locks available")
    WX_ERRNO(ENOSYS, "Function not implemented")
    WX_ERRNO(ENOTEMPTY, "Directory not empty")
    WX_ERRNO(ELOOP, "Too many symbolic links encountered")
    WX_ERRNO(ENOMSG, "No message of desired type")
    WX_ERRNO(EIDRM, "Identifier removed")
    WX_ERRNO(ENOSTR, "Device not a stream")
    WX_ERRNO(ENODATA, "No data available")
    WX_ERRNO(ETIME, "Timer expired")
    WX_ERRNO(ENOSR, "Out of streams resources")
    WX_ERRNO(EREMOTE, "Object is remote")
    WX_ERRNO(ENOLINK, "Link has been severed")
    WX_ERRNO(EPROTO, "Protocol error")
    WX_ERRNO(EMULTIHOP, "Multihop attempted")
    WX_ERRNO(EBADMSG, "Bad message")
    WX_ERRNO(EOVERFLOW, "Value too large for defined data type")
    WX_ERRNO(EILSEQ, "Illegal byte sequence")
    WX_ERRNO(EUSERS, "Too many users")
    WX_ERRNO(ENOTSOCK, "Socket operation on non-socket")
    WX_ERRNO(EDESTADDRREQ, "Destination address required")
    WX_ERRNO(EMSGSIZE, "Message too long")
    WX_ERRNO(EPROTOTYPE, "Protocol wrong type for socket")
    WX_ERRNO(ENOPROTOOPT, "Protocol not available")
    WX_ERRNO(EPROTONOSUPPORT, "Protocol not supported")
    WX_ERRNO(ESOCKTNOSUPPORT, "Socket type not supported")
    WX_ERRNO(EOPNOTSUPP, "Operation not supported on transport endpoint")
    WX_ERRNO(EPFNOSUPPORT, "Protocol family not supported")
    WX_ERRNO(EAFNOSUPPORT, "Address family not supported by protocol")
    WX_ERRNO(EADDRINUSE, "Address already in use")
    WX_ERRNO(EADDRNOTAVAIL, "Cannot assign requested address")
    WX_ERRNO(ENETDOWN, "Network is down")
    WX_ERRNO(ENETUNREACH, "Network is unreachable")
    WX_ERRNO(ENETRESET, "Network dropped connection because of reset")
    WX_ERRNO(ECONNABORTED, "Software caused connection abort")
    WX_ERRNO(ECONNRESET, "Connection reset by peer")
    WX_ERRNO(ENOBUFS, "No buffer space available")
    WX_ERRNO(EISCONN, "Transport endpoint is already connected")
    WX_ERRNO(ENOTCONN, "Transport endpoint is not connected")
    WX_ERRNO(ESHUTDOWN, "Cannot send after transport endpoint shutdown")
    WX_ERRNO(ETOOMANYREFS, "Too many references: cannot splice")
    WX_ERRNO(ETIMEDOUT, "Connection timed out")
    WX_ERRNO(ECONNREFUSED, "Connection refused")
    WX_ERRNO(EHOSTDOWN, "Host is down")
    WX_ERRNO(EHOSTUNREACH, "No route to host")
    WX_ERRNO(EALREADY, "Operation already in progress")
    WX_ERRNO(EINPROGRESS, "Operation now in progress")
    WX_ERRNO(ESTALE, "Stale NFS file handle")
    WX_ERRNO(EDQUOT, "Quota exceeded")
    WX_ERRNO(ECANCELED, "Operation Canceled")
    WX_ERRNO(EOWNERDEAD, "Owner died")
    WX_ERRNO(ENOTRECOVERABLE, "State not recoverable")
};

#undef WX_ERRNO

// The count can be taken only here, where the initialiser fixes the array's size; the header
// declares it with unknown bound. It follows added or removed rows without further edits.
const std::size_t CErrorListCount = sizeof(CErrorList) / sizeof(CErrorList[0]);

// Compares codes exactly, sign included: -ENOENT finds a row, while plain ENOENT and 0 do not. The
// result points to a string literal, so it stays valid for the whole run and must not be freed or
// written to.
const char* ErrorListText(int32_t AErrorCode) {
  for (std::size_t I = 0; I < CErrorListCount; ++I)
    if (CErrorList[I].err == AErrorCode) return CErrorList[I].msg;
  return nullptr;
}

// Leaves a terminated string in a buffer of one byte or more, cutting text that does not fit, and
// hands back the caller's own pointer so that the call can stand as an argument.
char* av_make_error_string(char* errbuf, std::size_t errbuf_size, int errnum) {
  // With no room even for the terminator nothing is written, and a null buffer comes back as null.
  if (!errbuf || errbuf_size == 0) return errbuf;
  // The result of av_strerror can be ignored: for an unknown code it is negative, but a generic
  // message is still written. The fallback prints the code with its sign, so -5 gives "Error
  // number -5 occurred", which an 8-byte buffer cuts to "Error n".
  if (av_strerror)
    av_strerror(errnum, errbuf, errbuf_size);
  else  // avutil not bound: the text FFmpeg gives for a code it does not know
    std::snprintf(errbuf, errbuf_size, "Error number %d occurred", errnum);
  return errbuf;
}

// Threads do not disturb each other's text, but two calls in one printf argument list return the
// same pointer, so both places show the text written last. Copy the first result when two are
// needed.
const char* av_err2str(int errnum) {
  thread_local char LBuffer[AV_ERROR_MAX_STRING_SIZE];
  std::memset(LBuffer, 0, sizeof(LBuffer));
  return av_make_error_string(LBuffer, sizeof(LBuffer), errnum);
}

}  // namespace wodex
