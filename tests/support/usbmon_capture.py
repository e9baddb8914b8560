"""Reads the capture files the library writes: classic pcap, link type 220,
each record a 64-byte usbmon header and the transfer's data."""

import collections
import struct

CONTROL = 2
BULK = 3

Transfer = collections.namedtuple("Transfer", "kind type endpoint setup data")


def read_capture(path):
    """The records of a pcap file of link type 220 (usbmon header of 64 bytes)."""
    with open(path, "rb") as file:
        content = file.read()
    magic, _, _, _, _, _, link_type = struct.unpack_from("<IHHiIII", content)
    assert magic == 0xA1B2C3D4 and link_type == 220, "not a usbmon pcap file"
    transfers = []
    at = 24
    while at < len(content):
        captured = struct.unpack_from("<I", content, at + 8)[0]
        packet = content[at + 16:at + 16 + captured]
        at += 16 + captured
        kind, transfer_type, endpoint = struct.unpack_from("<cBB", packet, 8)
        data_length = struct.unpack_from("<I", packet, 36)[0]
        transfers.append(Transfer(kind.decode(), transfer_type, endpoint, packet[40:48],
                                  packet[64:64 + data_length]))
    return transfers
