// SPDX-License-Identifier: MIT
// The decoding side of the page: a Web Worker that holds the library
// (compiled to WebAssembly) and one open archive.  The archive is a File read
// synchronously, piece by piece, through FileReaderSync as the library asks
// for bytes, so a large archive is never held in memory whole and the page
// never waits on decoding.
//
// Messages in:  {op: "open", file, encoding}, {op: "names", encoding},
//               {op: "test", indices}, {op: "extract", indices}
// Messages out: {op: "opened", ...}, {op: "names", names}, {op: "progress", ...},
//               {op: "tested", index, ok, reason}, {op: "start"/"chunk"/"end", index, ...},
//               {op: "done", what}, {op: "error", message}
/* global createOxuModule, FileReaderSync */
"use strict";

importScripts("oxu-wasm.js");

const OK = 0;
const END = 1;
const CHUNK = 1 << 20;

let lib = null;        // the WebAssembly module
let reader = 0;        // the open oxu_reader*, or 0
let file = null;       // the File it reads
let entries = [];      // what the worker knows of each entry, in directory order
let byIndex = new Map(); // directory index -> that entry
let archiveComment = null; // the archive comment's bytes, or null without one
const fileReader = new FileReaderSync();

function text(pointer) {
    return pointer ? lib.UTF8ToString(pointer) : "";
}

// The library's read function: up to n bytes at offset hi * 2^32 + lo into
// the module's memory at buf; their count, or -5 (EIO) when the file fails.
function readAt(lo, hi, buf, n) {
    try {
        // The halves arrive as signed 32-bit numbers.
        const offset = (hi >>> 0) * 4294967296 + (lo >>> 0);
        n >>>= 0;
        const end = Math.min(offset + n, file.size);
        if (offset >= end)
            return 0;
        const bytes = new Uint8Array(fileReader.readAsArrayBuffer(file.slice(offset, end)));
        lib.HEAPU8.set(bytes, buf);
        return bytes.length;
    } catch (error) {
        return -5;
    }
}

// A scratch area in the module's memory for out-parameters.
let scratch = 0;
function sizeOut() { return scratch; }          // size_t / pointer slot
function intOut() { return scratch + 8; }       // int slot

function bytesAt(pointer, length) {
    return lib.HEAPU8.slice(pointer, pointer + length);
}

function entryBytes(getter, entry) {
    const pointer = getter(entry, sizeOut());
    return bytesAt(pointer, lib.getValue(sizeOut(), "i32") >>> 0);
}

// UTF-8 of stored bytes by the library's rule for names.
function decodeName(bytes, encoding) {
    if (!bytes.length)
        return "";
    const input = lib._malloc(bytes.length);
    const capacity = bytes.length * 3 + 1;
    const output = lib._malloc(capacity);
    try {
        lib.HEAPU8.set(bytes, input);
        const length = lib._oxu_name_to_utf8(input, bytes.length, encoding, output, capacity) >>> 0;
        return new TextDecoder().decode(lib.HEAPU8.slice(output, output + Math.min(length, capacity)));
    } finally {
        lib._free(input);
        lib._free(output);
    }
}

function detectEncoding() {
    const detector = lib._oxu_name_detector_new();
    // From the names alone, as the oxu command finds it.
    for (const entry of entries) {
        const bytes = entry.nameBytes;
        if (!bytes.length)
            continue;
        const pointer = lib._malloc(bytes.length);
        lib.HEAPU8.set(bytes, pointer);
        lib._oxu_name_detector_add(detector, pointer, bytes.length);
        lib._free(pointer);
    }
    const result = lib._oxu_name_detector_result(detector);
    lib._oxu_name_detector_free(detector);
    return result;
}

function encodingCode(label) {
    const pointer = lib._malloc(64);
    lib.HEAPU8.set(new TextEncoder().encode(label.slice(0, 60) + "\0"), pointer);
    const code = lib._oxu_encoding_from_label(pointer);
    lib._free(pointer);
    return code < 0 ? 0 : code;
}

function names(label) {
    let code = encodingCode(label);
    if (code === 0)
        code = detectEncoding();
    return {
        encoding: text(lib._oxu_encoding_label(code)),
        names: entries.map((e) => decodeName(e.nameBytes, code)),
        comments: entries.map((e) => decodeName(e.rawComment, code)),
        archiveComment: archiveComment ? decodeName(archiveComment, code) : null,
    };
}

function reason(status) {
    const why = reader ? text(lib._oxu_reader_error(reader)) : "";
    return why || text(lib._oxu_status_text(status));
}

function closeReader() {
    if (reader)
        lib._oxu_reader_close(reader);
    reader = 0;
    entries = [];
    byIndex = new Map();
    units = new Map();
    archiveComment = null;
}

function open(message) {
    closeReader();
    file = message.file;
    const options = lib._oxu_options_new();
    const errorBuffer = lib._malloc(512);
    lib.HEAPU8[errorBuffer] = 0;
    lib._oxu_options_set_error_buffer(options, errorBuffer, 512);
    const out = lib._malloc(4);
    const status = lib._oxu_web_open(file.size % 4294967296, Math.floor(file.size / 4294967296), options, out);
    const why = text(errorBuffer);
    reader = status === OK ? lib.getValue(out, "i32") : 0;
    lib._oxu_options_free(options);
    lib._free(errorBuffer);
    lib._free(out);
    if (status !== OK) {
        postMessage({ op: "error", status, message: why || text(lib._oxu_status_text(status)) });
        return;
    }
    if (lib._oxu_reader_comment(reader, sizeOut(), intOut()) === 0)
        archiveComment = bytesAt(lib.getValue(sizeOut(), "i32") >>> 0, lib.getValue(intOut(), "i32") >>> 0);
    const total = lib._oxu_reader_entry_count(reader) >>> 0;
    let directoryError = null;
    for (;;) {
        const next = lib._oxu_reader_next(reader, sizeOut());
        if (next === END)
            break;
        if (next !== OK) {
            directoryError = reason(next);
            break;
        }
        const entry = lib.getValue(sizeOut(), "i32");
        entries.push({
            index: lib._oxu_entry_index(entry) >>> 0,
            nameBytes: entryBytes(lib._oxu_entry_name, entry),
            rawComment: entryBytes(lib._oxu_entry_comment, entry),
            size: lib._oxu_entry_size(entry) >>> 0,
            crc: lib._oxu_entry_crc(entry) >>> 0,
            isDir: lib._oxu_entry_is_dir(entry) === 1,
            method: lib._oxu_entry_is_dir(entry) ? -1 : lib._oxu_entry_method(entry),
            unit: lib._oxu_entry_is_dir(entry) ? null : unitOf(entry),
            date: lib._oxu_entry_dos_date(entry),
            time: lib._oxu_entry_dos_time(entry),
        });
        byIndex.set(entries[entries.length - 1].index, entries[entries.length - 1]);
        if (entries.length % 500 === 0)
            postMessage({ op: "progress", what: "listing", done: entries.length, total });
    }
    const shown = names(message.encoding || "auto");
    postMessage({
        op: "opened",
        name: file.name,
        size: file.size,
        entries: entries.map((e, i) => ({
            index: e.index, size: e.size, crc: e.crc, isDir: e.isDir, method: e.method, unit: e.unit,
            date: e.date, time: e.time, name: shown.names[i], comment: shown.comments[i],
        })),
        comment: shown.archiveComment,
        encoding: shown.encoding,
        directoryError,
    });
}

// The entry's compression unit: where it starts, the bytes its blocks take
// and the bytes they decode to (members have no packed size of their own).
// Its block headers are read once per unit; null when they cannot be read.
let units = new Map();   // unit position -> that unit, for the archive open
function unitOf(entry) {
    const out = lib._malloc(24);
    try {
        const u64 = (at) => (lib.getValue(at, "i32") >>> 0) + (lib.getValue(at + 4, "i32") >>> 0) * 4294967296;
        if (lib._oxu_entry_unit(entry, out, 0, 0) !== 0)
            return null;
        const position = u64(out);
        if (!units.has(position)) {
            const read = lib._oxu_entry_unit(entry, out, out + 8, out + 16) === 0;
            units.set(position, read ? { position, packed: u64(out + 8), unpacked: u64(out + 16) } : null);
        }
        return units.get(position);
    } finally {
        lib._free(out);
    }
}

// Makes the entry with that directory index the reader's current one.
function select(index) {
    const wanted = byIndex.get(index);
    const name = lib._malloc(wanted.nameBytes.length + 1);
    lib.HEAPU8.set(wanted.nameBytes, name);
    let status = lib._oxu_reader_find(reader, name, wanted.nameBytes.length, sizeOut());
    lib._free(name);
    if (status === OK && lib._oxu_entry_index(lib.getValue(sizeOut(), "i32")) === index)
        return lib.getValue(sizeOut(), "i32");
    // Repeated names: walk from the first entry.
    lib._oxu_reader_rewind(reader);
    for (;;) {
        status = lib._oxu_reader_next(reader, sizeOut());
        if (status !== OK)
            throw new Error(reason(status));
        const entry = lib.getValue(sizeOut(), "i32");
        if (lib._oxu_entry_index(entry) === index)
            return entry;
    }
}

// Decodes one member, handing each piece to take(bytes); the outcome.
function decode(index, take) {
    const entry = select(index);
    const out = lib._malloc(4);
    let status = lib._oxu_member_open(reader, entry, out);
    if (status !== OK) {
        lib._free(out);
        return { ok: false, reason: reason(status) };
    }
    const member = lib.getValue(out, "i32");
    lib._free(out);
    const buffer = lib._malloc(CHUNK);
    let result;
    try {
        for (;;) {
            const got = Number(lib._oxu_member_read(member, buffer, CHUNK));
            if (got > 0) {
                take(lib.HEAPU8.slice(buffer, buffer + got));
                continue;
            }
            result = got === 0 ? { ok: true, reason: "" } : { ok: false, reason: reason(got) };
            break;
        }
    } finally {
        lib._free(buffer);
        lib._oxu_member_close(member);
    }
    return result;
}

// Progress of a run over members, in bytes, so that one large member moves
// the bar too: reported after every piece decoded.
function progress(what, indices) {
    const total = indices.reduce((sum, index) => sum + byIndex.get(index).size, 0);
    let done = 0;
    return (count) => {
        done += count;
        postMessage({ op: "progress", what, done, total });
    };
}

function test(indices) {
    const advance = progress("test", indices);
    for (const index of indices) {
        const outcome = decode(index, (bytes) => advance(bytes.length));
        postMessage({ op: "tested", index, ok: outcome.ok, reason: outcome.reason });
    }
    postMessage({ op: "done", what: "test" });
}

function extract(indices) {
    const advance = progress("extract", indices);
    for (const index of indices) {
        postMessage({ op: "start", index });
        const outcome = decode(index, (bytes) => {
            advance(bytes.length);
            postMessage({ op: "chunk", index, bytes }, [bytes.buffer]);
        });
        postMessage({ op: "end", index, ok: outcome.ok, reason: outcome.reason });
    }
    postMessage({ op: "done", what: "extract" });
}

const ready = createOxuModule().then((module) => {
    lib = module;
    lib.oxuReadAt = readAt;
    scratch = lib._malloc(16);
});

onmessage = async (event) => {
    await ready;
    const message = event.data;
    try {
        if (message.op === "open")
            open(message);
        else if (message.op === "names")
            postMessage({ op: "names", ...names(message.encoding) });
        else if (message.op === "test")
            test(message.indices);
        else if (message.op === "extract")
            extract(message.indices);
    } catch (error) {
        postMessage({ op: "error", message: String(error && error.message || error) });
    }
};
