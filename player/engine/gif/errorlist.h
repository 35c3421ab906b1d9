// SPDX-License-Identifier: MIT
#pragma once

// Every Error and WarningKind with its English text, in one list each, so
// that adding one is one line here. A row's place is its code (the enum's
// value): rows are only ever added at the end. Other tables (the library's
// translatable texts) expand the same list and check that they have a row
// for every entry.

// X(name, text): what a person reads, "file not found".
#define QUORVEL_ERRORS(X)                                                                          \
    X(None, "no error")                                                                            \
    X(FileNotFound, "file not found") /* the path names nothing */                                 \
    X(AccessDenied, "permission denied") /* permissions */                                         \
    X(NotRegularFile, "not a regular file") /* a directory, FIFO, device, socket */                \
    X(ReadFailed, "the file could not be read") /* an I/O error while reading */                   \
    X(FileTooLarge, "file too large") /* preload asked for more than Limits::maxFileBytes */       \
    X(NotGif, "not a GIF file") /* empty, too short for a header, or a bad signature */            \
    X(NoImageData, "no image data") /* the file holds no usable frame */                           \
    X(ImageTooLarge, "image too large") /* canvas above Limits::maxCanvasPixels */                 \
    X(OutOfMemory, "not enough memory") /* an allocation would pass the budget, or failed */       \
    X(NameTooLong, "file name too long") /* the path or a component is longer than allowed */      \
    X(SymlinkLoop, "too many levels of symbolic links") /* while resolving the path */

// X(name, before, after): the text is before + the frame's index + after,
// "truncated at frame 12".
#define QUORVEL_WARNINGS(X)                                                                        \
    X(Truncated, "truncated at frame ", "") /* the file ends inside or before a frame */           \
    X(BadLzwCode, "bad LZW code in frame ", "") /* a code beyond the next free entry */            \
    X(BadLzwCodeSize, "bad LZW code size in frame ", "") /* minimum code size above 11 */          \
    X(UnexpectedBlock, "unexpected data after frame ", "") /* a byte that starts no block */       \
    X(TooManyFrames, "too many frames (stopped at frame ", ")") /* the index would pass the        \
                                                                   memory budget */                \
    X(ReadFailed, "read failed at frame ", "") /* the file could not be read again */              \
    X(TooLittleData, "too little image data in frame ", "") /* the data ends before the frame is   \
                                                               filled */
