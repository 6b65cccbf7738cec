// SPDX-License-Identifier: MIT
// A .zip of stored (uncompressed) entries, made in the browser for "download
// as one file" where the browser cannot write into a folder.  The members
// are already checked against their CRC-32 by the library, which also gives
// the value and the DOS date and time the .zip format keeps in the same form.
// Entries are Blobs, so a large download is kept by the browser, not in this
// page's memory.  Sizes and offsets must stay below 4 GiB (no 64-bit records).

const encoder = new TextEncoder();

function header(size) {
    const bytes = new Uint8Array(size);
    return { bytes, view: new DataView(bytes.buffer) };
}

export class ZipWriter {
    constructor() {
        this.parts = [];       // Blob parts of the file, in order
        this.central = [];     // central directory records
        this.offset = 0;
    }

    // Adds a file (data: Blob) or, with data null, a folder entry.
    add(name, data, crc, dosDate, dosTime) {
        const folder = data === null;
        const nameBytes = encoder.encode(folder && !name.endsWith("/") ? name + "/" : name);
        const size = folder ? 0 : data.size;
        if (this.offset + size + 30 + nameBytes.length >= 0xFFFFFFFF)
            throw new Error("the .zip would reach 4 GiB: download into a folder instead");
        const local = header(30);
        local.view.setUint32(0, 0x04034b50, true);
        local.view.setUint16(4, 20, true);
        local.view.setUint16(6, 0x0800, true);        // names in UTF-8
        local.view.setUint16(8, 0, true);             // stored
        local.view.setUint16(10, dosTime, true);
        local.view.setUint16(12, dosDate, true);
        local.view.setUint32(14, folder ? 0 : crc, true);
        local.view.setUint32(18, size, true);
        local.view.setUint32(22, size, true);
        local.view.setUint16(26, nameBytes.length, true);
        const record = header(46);
        record.view.setUint32(0, 0x02014b50, true);
        record.view.setUint16(4, 20, true);
        record.view.setUint16(6, 20, true);
        record.view.setUint16(8, 0x0800, true);
        record.view.setUint16(12, dosTime, true);
        record.view.setUint16(14, dosDate, true);
        record.view.setUint32(16, folder ? 0 : crc, true);
        record.view.setUint32(20, size, true);
        record.view.setUint32(24, size, true);
        record.view.setUint16(28, nameBytes.length, true);
        record.view.setUint32(38, folder ? 0x10 : 0, true);
        record.view.setUint32(42, this.offset, true);
        this.parts.push(local.bytes, nameBytes);
        if (!folder)
            this.parts.push(data);
        this.central.push(record.bytes, nameBytes);
        this.offset += 30 + nameBytes.length + size;
    }

    finish() {
        const count = this.central.length / 2;
        const size = this.central.reduce((sum, part) => sum + part.length, 0);
        const end = header(22);
        end.view.setUint32(0, 0x06054b50, true);
        end.view.setUint16(8, count, true);
        end.view.setUint16(10, count, true);
        end.view.setUint32(12, size, true);
        end.view.setUint32(16, this.offset, true);
        return new Blob([...this.parts, ...this.central, end.bytes], { type: "application/zip" });
    }
}
