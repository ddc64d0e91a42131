#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/.

The seeds are committed; this script only documents how they were made and
remakes them (it replaces the files it writes and leaves others alone):

    python3 fuzz/make_corpus.py

Input formats are described at the top of each fuzz target.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# The fourteen command codes in the order the reply target indexes them.
CODES = [2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 30, 31, 32, 33]
REPLY_SIZE = {2: 16, 3: 64, 4: 40, 5: 208, 6: 80, 7: 144, 8: 24}
REQUEST_SIZE = {20: 40, 21: 208, 22: 80}

# The fixed link key of request_stream_fuzzer.
LINK_KEY = bytes([0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE,
                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10])


def u64(*values):
    return b"".join(struct.pack("<Q", v & (2**64 - 1)) for v in values)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def xtea_encipher_blocks(data, key_bytes):
    k = struct.unpack("<4I", key_bytes)
    out = bytearray(data)
    mask = 0xFFFFFFFF
    for at in range(0, len(out) - len(out) % 8, 8):
        y, z = struct.unpack_from("<2I", out, at)
        s = 0
        for _ in range(32):
            y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (s + k[s & 3]))) & mask
            s = (s + 0x9E3779B9) & mask
            z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (s + k[(s >> 11) & 3]))) & mask
        struct.pack_into("<2I", out, at, y, z)
    return bytes(out)


# --- reply_fuzzer: selector byte, reply bytes, parameter text ---------------

def reply_seed(code, body, parameter=b""):
    """A reply of `code` whose fields after the echo are `body`."""
    selector = bytes([CODES.index(code)])
    return selector + u64(code) + body + parameter


def reply_corpus():
    t = "reply"
    write(t, "version_2", reply_seed(2, u64(2)))
    write(t, "version_3", reply_seed(2, u64(3)))
    write(t, "version_2_high_bits", reply_seed(2, u64(2 + 2**32)))
    write(t, "info_4_outputs", reply_seed(3, u64(4711, 4, 4, 1, 2, 3, 4)))
    write(t, "info_0_outputs", reply_seed(3, u64(4711, 4, 0, 1, 2, 3, 4)))
    write(t, "info_5_outputs", reply_seed(3, u64(4711, 4, 5, 1, 2, 3, 4)))
    for mode in (0, 2, 4, 5, 2**32):
        write(t, "sensor_mode_%d" % mode, reply_seed(4, u64(mode, 1000, 50, 10)))
    channels = [1, 2, 3, 4] + [10] * 4 + [1000] * 4 + [5000] * 4 + [2000] * 4 + [20] * 4
    for count in (0, 2, 4, 5, 2**63):
        write(t, "channels_count_%d" % count, reply_seed(5, u64(count, *channels)))
    for count in (0, 2, 4, 7):
        write(t, "outputs_count_%d" % count,
              reply_seed(6, u64(count, 1, 2, 3, 4, 100, 250, 1, 1)))
    status = [1, 1, 0, 4, 5, 6, 7, 8, 4, 1, 2, 3, 4, 9, 9, 9, 9]
    write(t, "status_running", reply_seed(7, u64(*status)))
    write(t, "status_counts_0", reply_seed(7, u64(2, 0, 4, 0, 1, 1, 1, 1, 0, 1, 2, 3, 4)))
    write(t, "status_counts_big",
          reply_seed(7, u64(2**32 + 1, 1, 3, 9, 5, 6, 7, 8, 2**64 - 1, 1, 2, 3, 4, 9, 9, 9, 9)))
    write(t, "timer", reply_seed(8, u64(377200, 0)))
    write(t, "timer_max", reply_seed(8, u64(2**64 - 1, 2**63)))
    for code in (20, 21, 22, 30, 31, 32, 33):
        write(t, "result_ok_%d" % code, reply_seed(code, u64(0)))
    write(t, "result_ok_parameter",
          reply_seed(22, u64(0), b"2 1 100 2 250"))
    write(t, "result_ok_parameter_percent", reply_seed(20, u64(0), b"%s %d %n 0 1000 50 10"))
    for result in (1, 2, 3, 4, 5, 2**32 + 1, 2**64 - 1):
        write(t, "result_%d" % result, reply_seed(30, u64(result)))
    write(t, "code_any_64bit", bytes([14]) + u64(9) + u64(9, 2, 3))
    write(t, "code_any_max", bytes([14]) + u64(2**64 - 1) + u64(2**64 - 1, 1))
    write(t, "code_any_byte_1", bytes([15, 1]) + u64(1, 0, 0))
    write(t, "code_any_byte_0", bytes([15, 0]) + u64(0, 0))


# --- config_write_fuzzer: the argument text ---------------------------------

def config_write_corpus():
    t = "config_write"
    texts = {
        "sensor": "0 1000 50 10",
        "sensor_mode_4": "4 1000 50 10",
        "outputs_readme": "2 1 100 2 250",
        "outputs_4": "4 1 1 2 1 3 1 4 1",
        "count_0": "0",
        "channels_1": "1 7 10 20 30 40 50",
        "channels_4": " ".join(["4"] + ["%d 10 5000 1000 2000 20" % i for i in (1, 2, 3, 4)]),
        "channels_wrong_count": "2 7 10 20 30 40 50",
        "channels_31": " ".join(["5"] + ["1"] * 30),
        "outputs_11": "5 1 1 2 1 3 1 4 1 5 1",
        "outputs_even": "1 1 1 2",
        "empty": "",
        "blanks_only": " \t\r\n ",
        "three": "1 2 3",
        "five": "1 2 3 4 5",
        "spacing": "  \t1\r\n\n2   3\t\t4  ",
        "comma": "1,2 3 4 5",
        "signs_and_letters": "+2 02 2abc abc",
        "big_numbers": "2147483647 2147483648 -2147483648 -2147483649",
        "huge_numbers": "99999999999999999999999 -99999999999999999999999 12abc -1",
        "lone_signs": "+ - +- -+",
        "other_white_space": "\v3 \f4 \v\f5 6",
        "hex_and_exponent": "0x10 010 1e3 4",
        "fullwidth_digits": "\uff11 \uff12 3 4",
        "nbsp": "1\u00a02 3 4 5",
        "unicode_spaces": "1\u2003 2\u3000 3 4",
        "nul_inside": "1\x002 3 4",
    }
    for name, text in texts.items():
        write(t, name, text.encode("utf-8"))
    write(t, "latin1_bytes", b"1 2\xa03 4\xff")
    write(t, "invalid_utf8", b"0 \xc3 50 10")


# --- key_text_fuzzer: the key text ------------------------------------------

def key_text_corpus():
    t = "key_text"
    texts = {
        "default": "7093-5816-9027-6358",
        "letters": "abcd-efgh-ijkl-mnop",
        "short": "1234-5678",
        "one_short": "7093-5816-9027-635",
        "one_long": "7093-5816-9027-63580",
        "dash_misplaced": "709-35816-9027-6358",
        "no_dashes": "7093x5816x9027x6358",
        "all_dashes": "-------------------",
        "empty": "",
        "fifteen": "7093-5816-90276",
        "sixteen": "7093-5816-902763",
        "multibyte_key_form": "\u00e4\u00e4-\u20acx-\U0001F600-ab12",
        "multibyte_no_form": "\u043a\u043b\u044e\u0447-\u043a\u043b\u044e\u0447",
        "unicode_dashes": "7093\u20105816\u20109027\u20106358",
    }
    for name, text in texts.items():
        write(t, name, text.encode("utf-8"))
    write(t, "invalid_utf8", b"7093-5816-9027-635\xc3")
    write(t, "latin1_key_form", b"\xe4\xf6\xfc\xdf-5816-9027-6358")
    write(t, "nul_bytes", b"7093-\x00816-9027-6358")


# --- request_stream_fuzzer: link byte, then the stream ----------------------

def request(code, *fields):
    size = REQUEST_SIZE.get(code, 8)
    body = u64(code, *fields)
    return body + b"\0" * (size - len(body))


def request_stream_corpus():
    t = "request_stream"
    plain, enciphered = b"\x00", b"\x02"
    every = b"".join(request(code) for code in CODES)
    write(t, "plain_every_code", plain + every)
    write(t, "sealed_every_code", enciphered + every)
    write(t, "wire_every_code", b"\x01" + xtea_encipher_blocks(every, LINK_KEY))
    for code in CODES:
        write(t, "plain_%d" % code, plain + request(code))
    configure = (request(31) + request(20, 4, 1000, 50, 10) + request(33) +
                 request(31) + request(21, 2, 1, 2, 0, 0, 10, 10, 0, 0, 30, 30, 0, 0,
                                   20, 20, 0, 0, 40, 40, 0, 0, 50, 50) +
                 request(22, 2, 1, 2, 0, 0, 100, 250) + request(30) + request(7) +
                 request(32) + request(8) + request(5) + request(6))
    write(t, "plain_configure", plain + configure)
    write(t, "wire_configure", b"\x01" + xtea_encipher_blocks(configure, LINK_KEY))
    write(t, "plain_refused", plain + request(30) + request(20, 1, 2, 3, 4) +
          request(31) + request(20, 5, 0, 0, 0) + request(21, 5) +
          request(21, 1, 9) + request(22, 5) + request(22, 1, 0) + request(33))
    write(t, "plain_unknown_codes", plain + u64(0) + u64(1) + u64(9) + u64(34) +
          u64(2**64 - 1) + u64(20 + 2**32))
    write(t, "plain_truncated_channels", plain + request(21, 1, 1)[:100])
    write(t, "plain_truncated_block", plain + u64(7) + b"\x02\x00\x00")
    write(t, "sealed_truncated_outputs", enciphered + request(22, 1, 1)[:44])


# --- probe_metrics_fuzzer: failed step, then (selector, reply) records ------

def probe_reply(code, *fields):
    """A record of probe_metrics_fuzzer: the selector of `code`, its reply."""
    body = u64(code, *fields)
    return bytes([code - 2]) + body + bytes(REPLY_SIZE[code] - len(body))


def probe_metrics_corpus():
    t = "probe_metrics"
    version = probe_reply(2, 2)
    info = probe_reply(3, 4711, 4, 4, 1, 2, 3, 4)
    status = probe_reply(7, 1, 1, 0, 4, 5, 6, 7, 8, 4, 1, 2, 3, 4, 9, 9, 9, 9)
    timer = probe_reply(8, 377200, 0)
    write(t, "default_queries", bytes([0]) + version + info + status + timer)
    for step in range(1, 9):
        write(t, "failed_step_%d" % step, bytes([step]) + version)
    write(t, "wrong_version", bytes([7]) + probe_reply(2, 3))
    channels = [1, 2, 3, 4] + [10] * 4 + [1000] * 4 + [5000] * 4 + [2000] * 4 + [20] * 4
    write(t, "config_queries", bytes([0]) + version + probe_reply(4, 2, 1000, 50, 10) +
          probe_reply(5, 4, *channels) + probe_reply(6, 4, 1, 2, 3, 4, 1, 1, 1, 1))
    write(t, "counts_above_slots", bytes([0]) + version +
          probe_reply(7, 2**64 - 1, 2, 9, 2**64 - 1, 1, 2, 3, 4, 2**63, 5, 5, 6, 6, 1, 2, 3, 4) +
          probe_reply(6, 5, 7, 7, 7, 7, 1, 2, 3, 4) + probe_reply(5, 2**32, *channels))
    write(t, "values_outside_sets", bytes([0]) + probe_reply(4, 5, 0, 0, 0) +
          probe_reply(7, 0, 0, 4) + probe_reply(3, 2**64 - 1, 2**64 - 1, 2**64 - 1))


# --- link_machine_fuzzer: action bytes with their arguments ---------------

# The fixed device key of link_machine_fuzzer, as bytes.
MACHINE_DEVICE_KEY = struct.pack("<4I", 0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210)
START_KEY, START_TRANSACTION, SENT, NOT_SENT, RECEIVE_FAILED, IN_PLACE, COPIED = range(7)


def transaction(flags, code, request_size, reply_size):
    return bytes([START_TRANSACTION, flags, code]) + struct.pack("<HH", request_size, reply_size)


def handed_over(data, piece, action=COPIED):
    """`data` in pieces of `piece` bytes, each an action of its own."""
    out = b""
    for at in range(0, len(data), piece):
        chunk = data[at:at + piece]
        out += bytes([action, len(chunk)]) + chunk
    return out


def link_machine_corpus():
    t = "link_machine"
    key_reply = u64(1) + xtea_encipher_blocks(LINK_KEY, MACHINE_DEVICE_KEY)
    key_exchange = bytes([START_KEY, SENT]) + handed_over(key_reply, 24)
    status = xtea_encipher_blocks(u64(7, *range(1, 18)), LINK_KEY)
    write(t, "key_exchange_then_status_byte_by_byte", key_exchange + transaction(1, 7, 8, 144) +
          bytes([SENT]) + handed_over(status, 1, IN_PLACE))
    write(t, "plain_version_in_halves", transaction(0, 2, 8, 16) + bytes([SENT]) +
          handed_over(u64(2, 2), 8))
    write(t, "largest_messages_with_surplus", transaction(0, 5, 208, 208) + bytes([SENT]) +
          bytes([COPIED, 255]) + u64(5) + bytes(247))
    write(t, "sizes_beyond_the_buffer", transaction(6, 7, 0, 0) + bytes([SENT, IN_PLACE, 255]))
    write(t, "key_request_not_sent", bytes([START_KEY, NOT_SENT, SENT]))
    write(t, "key_reply_short", bytes([START_KEY, SENT]) + handed_over(key_reply[:16], 16) +
          bytes([RECEIVE_FAILED]))
    write(t, "echo_with_an_upper_bit", transaction(0, 8, 8, 24) + bytes([SENT]) +
          handed_over(u64(8 | 1 << 32, 0, 0), 24))


def main():
    reply_corpus()
    config_write_corpus()
    key_text_corpus()
    request_stream_corpus()
    probe_metrics_corpus()
    link_machine_corpus()


if __name__ == "__main__":
    main()
