-- Wireshark dissector for the ondaro / ondarino function generators: the
-- command packets, replies and sample chunks on the instrument's bulk pipes and
-- the firmware download on its control endpoint, in the captures that the
-- libraries write (`capture=FILE`) or that usbmon records.
--
-- `ondaro` is a post-dissector: it reads every USB record's usbmon header and
-- names the records of the protocol, those with a payload and those without
-- (bulk reads as submitted, bulk writes and firmware writes as completed, a read
-- that brought nothing), so that every record of an exchange is named. The USB
-- dissector hands the payloads of the instrument's interface to
-- `ondaro_payload`, which notes them for it.
--
-- Load it for one run with `tshark -X lua_script:ondaro.lua`, or install it in
-- a Wireshark plugin folder.

-- BEGIN GENERATED FACTS
-- Written by wireshark/generate_facts.py from protocol/protocol_facts.h and
-- models/*.h; do not edit.
local facts = {
  protocol = {
    EpGenerateur = 0,
    EpCommande = 1,
    EpReponse = 2,
    data_endpoint = 2,
    command_endpoint = 1,
    reply_endpoint = 129,
    upload_marker_code = 1,
    start_once_code = 2,
    start_repeat_code = 3,
    stop_code = 4,
    bus_speed_query_code = 15,
    version_query_code = 17,
    status_query_code = 21,
    full_speed_packet_size = 64,
    high_speed_packet_size = 512,
    full_speed_reply = 1,
    high_speed_reply = 0,
    query_packet_size = 64,
    reply_packet_size = 64,
    full_start_command_size = 64,
    compact_start_command_size = 5,
    upload_marker_wait_ms = 100,
    firmware_load_request = 160,
    cpu_control_register = 58880,
    boot_ram_limit = 8192,
    interface_class = 255,
  },
  models = {
    compact = {
      name = "compact",
      library = "ondarino",
      description = "Dll de Communication Generateur de Fonction Mini",
      file_version_major = 1,
      file_version_minor = 1,
      max_samples = 10240,
      max_reload = 65496,
      has_time_base = false,
      max_time_base = 0,
      bytes_per_sample = 1,
      sample_encoding = "byte_saturated_above",
      has_ready_handshake = false,
      ready_time_limit_ms = 0,
      upload_steps = "compact",
    },
    full = {
      name = "full",
      library = "ondaro",
      description = "Dll de Communication Generateur de Fonction",
      file_version_major = 1,
      file_version_minor = 0,
      max_samples = 16000,
      max_reload = 65535,
      has_time_base = true,
      max_time_base = 2,
      bytes_per_sample = 2,
      sample_encoding = "low_16_bits",
      has_ready_handshake = true,
      ready_time_limit_ms = 500,
      upload_steps = "full",
    },
  },
}
-- END GENERATED FACTS

local protocol, models = facts.protocol, facts.models

-- Two copies in one Wireshark (the installed plugin, and one given with
-- `-X lua_script:`) would register the protocol twice, which Wireshark refuses:
-- the copy that comes second steps aside with one line on standard error, and
-- the first decodes. ONDARO_WIRESHARK_DISSECTOR, the paths of some copies as
-- Wireshark was given them (separated as in PATH), makes every other copy step
-- aside without a word, so that the project's tests decode with the tree's
-- copy whatever is installed. (Each plugin has globals of its own: the
-- protocol itself tells whether a copy came first.)
local this_file = debug.getinfo(1, "S").source:gsub("^@", "")
local function chosen(files)
  local separator = package.config:sub(1, 1) == "\\" and ";" or ":"
  for file in files:gmatch("[^" .. separator .. "]+") do
    if file == this_file then return true end
  end
  return false
end
local chosen_files = os.getenv("ONDARO_WIRESHARK_DISSECTOR")
if chosen_files ~= nil and chosen_files ~= "" and not chosen(chosen_files) then
  return
end
local registered, ondaro = pcall(Proto, "ondaro", "Ondaro function generator")
if not registered then
  io.stderr:write("ondaro.lua: " .. this_file .. " steps aside: another copy of the "
    .. "dissector (the installed plugin?) decodes the protocol already\n")
  return
end

local code = {
  upload_marker = protocol.upload_marker_code,
  start_once = protocol.start_once_code,
  start_repeat = protocol.start_repeat_code,
  stop = protocol.stop_code,
  bus_speed_query = protocol.bus_speed_query_code,
  version_query = protocol.version_query_code,
  status_query = protocol.status_query_code,
}
local command_names = {
  [code.upload_marker] = "upload marker",
  [code.start_once] = "start once",
  [code.start_repeat] = "start repeating",
  [code.stop] = "stop",
  [code.bus_speed_query] = "bus-speed query",
  [code.version_query] = "version query",
  [code.status_query] = "status query",
}
local queries = { [code.bus_speed_query] = true, [code.version_query] = true,
  [code.status_query] = true }
-- A start command's form is the model's: its length says which.
local start_command_models = {
  [protocol.full_start_command_size] = models.full,
  [protocol.compact_start_command_size] = models.compact,
}
local program_ram_end = protocol.boot_ram_limit - 1

local function hex16(value) return string.format("0x%04x", value) end

local function packet_size_of(bus_speed)
  return bus_speed == protocol.full_speed_reply and protocol.full_speed_packet_size or
      protocol.high_speed_packet_size
end

-- The preference's choices: auto, then the models by name.
local model_choices = {}
for _, model in pairs(models) do model_choices[#model_choices + 1] = model end
table.sort(model_choices, function(a, b) return a.name < b.name end)
local model_auto = 0
local model_enum = { { 1, "auto", model_auto } }
for index, model in ipairs(model_choices) do
  model_enum[#model_enum + 1] = { index + 1, model.name, index }
end

ondaro.prefs.model = Pref.enum("Model", model_auto, string.format(
  "Sample width of the data chunks: %d bits (full), %d bits (compact), or from the " ..
  "traffic (the form of the upload's start command: %d bytes full, %d bytes compact)",
  models.full.bytes_per_sample * 8, models.compact.bytes_per_sample * 8,
  protocol.full_start_command_size, protocol.compact_start_command_size), model_enum, false)
ondaro.prefs.data_endpoint = Pref.uint("Sample data endpoint", protocol.data_endpoint,
  "Bulk OUT endpoint of pipe 0")
ondaro.prefs.command_endpoint = Pref.uint("Command endpoint", protocol.command_endpoint,
  "Bulk OUT endpoint of pipe 1")
ondaro.prefs.reply_endpoint = Pref.uint("Reply endpoint", protocol.reply_endpoint,
  "Bulk IN endpoint of pipe 2")

local F = {
  transfer = ProtoField.string("ondaro.transfer", "Transfer"),
  summary = ProtoField.string("ondaro.summary", "Summary"),
  done = ProtoField.bool("ondaro.done", "Done"),
  command = ProtoField.uint8("ondaro.command", "Command", base.DEC, command_names),
  start_form = ProtoField.string("ondaro.start.form", "Start command form"),
  start_repeat = ProtoField.bool("ondaro.start.repeat", "Repeat"),
  start_timebase = ProtoField.uint8("ondaro.start.timebase", "Time base"),
  start_reload = ProtoField.uint16("ondaro.start.reload", "Reload"),
  start_extra = ProtoField.bytes("ondaro.start.extra", "Further bytes"),
  upload_samples = ProtoField.uint32("ondaro.upload.samples", "Samples uploaded"),
  upload_chunks = ProtoField.uint32("ondaro.upload.chunks", "Data chunks uploaded"),
  query_reply_in = ProtoField.framenum("ondaro.query.reply_in", "Reply in", base.NONE,
    frametype.RESPONSE),
  reply_query = ProtoField.uint8("ondaro.reply.query", "Reply to", base.DEC, command_names),
  reply_query_in = ProtoField.framenum("ondaro.reply.query_in", "Query in", base.NONE,
    frametype.REQUEST),
  reply_bus_speed = ProtoField.uint8("ondaro.reply.bus_speed", "Bus speed"),
  reply_packet_size = ProtoField.uint16("ondaro.reply.packet_size", "Packet size"),
  reply_version = ProtoField.string("ondaro.reply.version", "Version"),
  reply_status = ProtoField.uint8("ondaro.reply.status", "Status"),
  reply_ready = ProtoField.bool("ondaro.reply.ready", "Ready"),
  chunk_number = ProtoField.uint32("ondaro.chunk.number", "Data chunk"),
  chunk_first = ProtoField.uint32("ondaro.chunk.first", "First sample index"),
  chunk_samples = ProtoField.uint32("ondaro.chunk.samples", "Samples"),
  chunk_model = ProtoField.string("ondaro.chunk.model", "Model"),
  chunk_bits = ProtoField.uint8("ondaro.chunk.bits", "Bits per sample"),
  sample = ProtoField.uint16("ondaro.sample", "Sample"),
  fw_cpu = ProtoField.uint8("ondaro.fw.cpu", "CPU", base.DEC,
    { [1] = "hold (in reset)", [0] = "release (runs)" }),
  fw_address = ProtoField.uint16("ondaro.fw.address", "Address", base.HEX),
  fw_length = ProtoField.uint16("ondaro.fw.length", "Length"),
  fw_data = ProtoField.bytes("ondaro.fw.data", "Data"),
}
ondaro.fields = F

local E = {
  chunk_too_long = ProtoExpert.new("ondaro.chunk_too_long.expert",
    "Data chunk longer than the packet size", expert.group.PROTOCOL, expert.severity.WARN),
  start_without_marker = ProtoExpert.new("ondaro.start_without_marker.expert",
    "Start without an upload marker before it", expert.group.SEQUENCE, expert.severity.WARN),
  write_above_ram = ProtoExpert.new("ondaro.write_above_ram.expert",
    string.format("Firmware data write above 0x%04X", program_ram_end), expert.group.PROTOCOL,
    expert.severity.WARN),
  query_unanswered = ProtoExpert.new("ondaro.query_unanswered.expert",
    "Query left unanswered", expert.group.RESPONSE_CODE, expert.severity.WARN),
  not_moved = ProtoExpert.new("ondaro.not_moved.expert",
    "Transfer moved nothing", expert.group.RESPONSE_CODE, expert.severity.WARN),
  odd_chunk = ProtoExpert.new("ondaro.odd_chunk.expert",
    string.format("%d-bit data chunk of an odd byte count", models.full.bytes_per_sample * 8),
    expert.group.MALFORMED, expert.severity.WARN),
  outside_upload = ProtoExpert.new("ondaro.outside_upload.expert",
    "Sample data outside an upload", expert.group.SEQUENCE, expert.severity.NOTE),
  unexpected = ProtoExpert.new("ondaro.unexpected.expert",
    "Packet the instrument does not define", expert.group.MALFORMED, expert.severity.WARN),
}
ondaro.experts = E

-- The usbmon header that begins every record (link types 189 and 220 share its
-- first 48 bytes), little-endian, read a byte at a time: Struct.unpack costs
-- more than the rest of a record's dissection. Its fields by offset (string.byte
-- counts from 1, a Tvb from 0): the low half of the URB id (what pairs a
-- completion with its submission), URB type, transfer type, endpoint and
-- device at 8 to 11, bus, status, data length, and a control request's
-- bRequest, wValue and wLength.
local usbmon_header_size = 48
local usbmon_header_sizes = { [189] = 48, [220] = 64 }  -- the whole header, by link type
local urb_id_offset, addressing_offset, status_offset, data_length_offset = 0, 8, 28, 36
local setup_request_offset, setup_value_offset, setup_length_offset = 41, 42, 46
local setup_size = 7  -- what the USB dissector hands over of the setup: bRequest on

local function u16_at(s, offset)
  local low, high = s:byte(offset + 1, offset + 2)
  return low + high * 256
end

local function u32_at(s, offset)
  local b0, b1, b2, b3 = s:byte(offset + 1, offset + 4)
  return b0 + 256 * (b1 + 256 * (b2 + 256 * b3))
end

-- URB type, transfer type, endpoint and the device's key (bus and address).
local function usbmon_addressing(header)
  local urb_type, transfer_type, endpoint, device, bus_low, bus_high =
      header:byte(addressing_offset + 1, addressing_offset + 6)
  return urb_type, transfer_type, endpoint, (bus_low + bus_high * 256) * 256 + device
end

local function usbmon_status(header)
  local status = u32_at(header, status_offset)
  return status >= 0x80000000 and status - 0x100000000 or status
end

local submission = string.byte("S")
local usb_control, usb_bulk = 2, 3
local status_done = 0
local port_type_usb = 8

-- The preferences as of the last (re)read of the file.
local preferred_model, data_endpoint, command_endpoint, reply_endpoint

-- What the first pass learned, for the passes that come after it in any
-- order: per frame its record (false: a record of no interest), where its
-- payload begins, and the frame of its query or reply; per device the
-- exchange under way. Records that recur unchanged (a status query, its
-- completion, its reply) are one shared table, so that a capture of long
-- polling costs a few bytes per record: a record holds its payload's offset,
-- and `payloads` only that of a frame whose offset differs from its record's.
-- A later pass must not depend on what the USB dissector hands over then: it
-- hands a payload over by the interface class, which a configuration
-- descriptor after the record may have changed.
local records, payloads, partners, devices, submissions, shared
local capture_reader  -- the reader of the capture's file; false once none could be opened

function ondaro.init()
  local prefs = ondaro.prefs
  preferred_model = model_choices[prefs.model]
  data_endpoint, command_endpoint = prefs.data_endpoint, prefs.command_endpoint
  reply_endpoint = prefs.reply_endpoint
  records, payloads, partners, devices, submissions = {}, {}, {}, {}, {}
  if capture_reader then capture_reader.file:close() end
  capture_reader = nil
  shared = { commands = {}, reads = {}, replies = {} }
end

local function device_state(key)
  local state = devices[key]
  if not state then
    state = { packet_size = nil, pending_code = nil, pending_frame = nil, upload = nil,
      last_form = nil, last_was_chunk = false }
    devices[key] = state
  end
  return state
end

local function new_record(kind, transfer, title)
  return { kind = kind, transfer = transfer, title = title }
end

-- The shared record of `cache[key]`, made by `make(...)` the first time.
local function shared_record(cache, key, make, ...)
  local record = cache[key]
  if not record then
    record = make(...)
    cache[key] = record
  end
  return record
end

local function add_expert(record, expert_field, text)
  record.experts = record.experts or {}
  table.insert(record.experts, { expert_field, text })
end

-- First pass: each kind of record and what it changes in its device's state.

local function pending_name(state)
  return command_names[state.pending_code]
end

local function learn_query(state, command, frame)
  local record
  if state.pending_code then
    record = new_record("command", "command", command_names[command])
    add_expert(record, E.query_unanswered, string.format(
      "The %s of frame %d got no reply before this query", pending_name(state),
      state.pending_frame))
  end
  state.pending_code, state.pending_frame = command, frame
  if command == code.status_query and state.upload and state.last_was_chunk then
    state.upload.handshake = true  -- only the full model asks for status after a chunk
  end
  return record
end

local function learn_marker(state)
  local record = new_record("command", "command")
  local upload = state.upload
  if upload and upload.chunks > 0 and not upload.closed then
    upload.closed = true
    record.title = string.format("upload marker: end of upload (%d chunk%s)", upload.chunks,
      upload.chunks == 1 and "" or "s")
  else
    state.upload = { chunks = 0, bytes = 0 }
    record.title = "upload marker: upload begins"
  end
  return record
end

local function learn_start(state, command, length)
  local record = new_record("command", "command", command_names[command])
  record.code = command
  record.form = start_command_models[length] or models.full
  if not start_command_models[length] then
    add_expert(record, E.unexpected, string.format(
      "Start command of %d bytes (%d full, %d compact)", length,
      protocol.full_start_command_size, protocol.compact_start_command_size))
  end
  local upload = state.upload
  if upload then
    upload.form = record.form
    record.upload = upload
  else
    add_expert(record, E.start_without_marker,
      "No upload marker before this start: it replays the waveform the instrument holds")
  end
  state.last_form = record.form
  state.upload = nil
  return record
end

local function learn_command(state, command, length, frame)
  local record
  if command == code.start_once or command == code.start_repeat then
    record = learn_start(state, command, length)
  elseif command == code.upload_marker then
    record = learn_marker(state)
  elseif command_names[command] then
    if queries[command] then record = learn_query(state, command, frame) end
    record = record or shared_record(shared.commands, command, new_record, "command", "command",
      command_names[command])
  else
    record = new_record("command", "command", string.format("unknown command %d", command))
    add_expert(record, E.unexpected, record.title)
  end
  state.last_was_chunk = false
  return record
end

-- Reading ahead. In one pass (tshark without -2) an upload's first chunk is
-- shown before any record that tells its model. Where the process holds the
-- capture open as a regular file (Linux: /proc/self/fd), a reader of its own
-- reads the records after the chunk; elsewhere (a pipe, another system) the
-- model stays a guess, marked as one.
local largest_record = 0x1000000
local records_read_ahead = 64  -- after the chunk, enough for its completion and handshake

local function read_capture_header(file)
  local head = file:read(24)
  if not head or #head < 24 then return nil end
  local magic = Struct.unpack("<I4", head)
  if magic == 0xA1B2C3D4 or magic == 0xA1B23C4D then
    return { order = "<", link = Struct.unpack("<I4", head, 21) }
  elseif magic == 0xD4C3B2A1 or magic == 0x4D3CB2A1 then
    return { order = ">", link = Struct.unpack(">I4", head, 21) }
  elseif magic == 0x0A0D0D0A then
    file:seek("set", 0)
    return { pcapng = true, links = {} }
  end
  return nil
end

-- The next record of a pcap file: its bytes and link type, or nil.
local function next_pcap_record(reader)
  local head = reader.file:read(16)
  if not head or #head < 16 then return nil end
  local captured = Struct.unpack(reader.order .. "I4", head, 9)
  if captured > largest_record then return nil end
  local data = reader.file:read(captured) or ""
  if #data < captured then return nil end
  return data, reader.link
end

-- The next record of a pcapng file: Wireshark makes a frame of each packet
-- block and of each systemd journal block.
local function next_pcapng_record(reader)
  while true do
    local head = reader.file:read(12)
    if not head or #head < 12 then return nil end
    if Struct.unpack("<I4", head) == 0x0A0D0D0A then  -- a section: its own byte order
      reader.order = Struct.unpack("<I4", head, 9) == 0x1A2B3C4D and "<" or ">"
      reader.links = {}
    end
    local order = reader.order
    if not order then return nil end
    local block_type, total = Struct.unpack(order .. "I4 I4", head)
    if total < 12 or total > largest_record then return nil end
    local body = head:sub(9) .. (reader.file:read(total - 12) or "")
    if #body < total - 8 then return nil end
    if block_type == 1 then  -- interface description
      reader.links[#reader.links + 1] = Struct.unpack(order .. "I2", body)
    elseif block_type == 6 or block_type == 2 then  -- enhanced and obsolete packet blocks
      local interface = block_type == 6 and Struct.unpack(order .. "I4", body) or
          Struct.unpack(order .. "I2", body)
      local captured = Struct.unpack(order .. "I4", body, 13)
      return body:sub(21, 20 + captured), reader.links[interface + 1]
    elseif block_type == 3 then  -- simple packet block
      local length = Struct.unpack(order .. "I4", body)
      return body:sub(5, 4 + math.min(length, #body - 8)), reader.links[1]
    elseif block_type == 9 then
      return "", nil
    end
  end
end

-- Moves `reader` on to `frame`: true when that record begins with `frame_start`.
local function advance_to(reader, frame, frame_start)
  local data
  while reader.frame < frame do
    data = reader.next(reader)
    if not data then return false end
    reader.frame = reader.frame + 1
  end
  return data ~= nil and data:sub(1, #frame_start) == frame_start
end

-- A reader of the capture that holds `frame` (its bytes begin with
-- `frame_start`), moved on to that frame, or nil.
local function open_capture_reader(frame, frame_start)
  if not Dir.exists("/proc/self/fd") then return nil end
  for name in Dir.open("/proc/self/fd") do
    -- Only a file open for reading and read from: a pipe, socket or
    -- terminal is never opened again.
    local fdinfo = io.open("/proc/self/fdinfo/" .. name)
    local info = fdinfo and fdinfo:read("*a") or ""
    if fdinfo then fdinfo:close() end
    local position, flags = info:match("^pos:%s*(%d+)%s+flags:%s*(%d+)")
    if position and tonumber(position) > 0 and tonumber(flags, 8) % 4 == 0 then
      local file = io.open("/proc/self/fd/" .. name, "rb")
      local reader = file and read_capture_header(file)
      if reader then
        reader.file, reader.frame = file, 0
        reader.next = reader.pcapng and next_pcapng_record or next_pcap_record
        if advance_to(reader, frame, frame_start) then return reader end
      end
      if file then file:close() end
    end
  end
  return nil
end

-- The model that the records after a data chunk tell (the chunk's frame, the
-- first bytes of its record, its device), and how, or nil.
local function model_from_what_follows(frame, frame_start, device_key)
  local reader = capture_reader
  if reader and not advance_to(reader, frame, frame_start) then
    reader.file:close()
    reader = nil
  end
  if reader == nil then
    reader = open_capture_reader(frame, frame_start) or false
    capture_reader = reader
  end
  if not reader then return nil end
  for _ = 1, records_read_ahead do
    local data, link = reader.next(reader)
    if not data then return nil end
    reader.frame = reader.frame + 1
    local header_size = usbmon_header_sizes[link]
    if header_size and #data > header_size then
      local urb_type, transfer_type, endpoint, key = usbmon_addressing(data)
      if key == device_key and urb_type == submission and transfer_type == usb_bulk then
        if endpoint == data_endpoint then
          return models.compact, "from the next chunk, sent without handshake"
        elseif endpoint == command_endpoint then
          local command = data:byte(header_size + 1)
          if command == code.status_query then
            return models.full, "from the ready handshake after it"
          elseif command == code.start_once or command == code.start_repeat then
            return start_command_models[u32_at(data, data_length_offset)],
                "from the start command after it"
          end
          return nil
        end
      end
    end
  end
  return nil
end

local function learn_chunk(state, length, frame, frame_start, device_key)
  local record = new_record("chunk", "sample data", "sample data")
  local limit = state.packet_size or protocol.high_speed_packet_size
  if length > limit then
    add_expert(record, E.chunk_too_long, string.format(
      "Data chunk of %d bytes; the packet size is %d", length, limit))
  end
  local upload = state.upload
  if not upload or upload.closed then
    add_expert(record, E.outside_upload, "No upload marker before this sample data")
  else
    upload.chunks = upload.chunks + 1
    record.upload = upload
    record.number = upload.chunks
    record.bytes_before = upload.bytes
    upload.bytes = upload.bytes + length
    if length % models.full.bytes_per_sample ~= 0 or
        (state.last_was_chunk and not upload.handshake) then
      upload.back_to_back = true  -- only the compact model sends chunks without handshake
    end
    record.title = string.format("data chunk %d", record.number)
  end
  -- Until the upload's start command says, the best guess of the model.
  if upload and upload.back_to_back then
    record.guess, record.guess_from = models.compact, "from chunks without handshake"
  elseif upload and upload.handshake then
    record.guess, record.guess_from = models.full, "from the ready handshake"
  elseif state.last_form then
    record.guess, record.guess_from = state.last_form, "from the previous start command"
  else
    record.guess, record.guess_from = model_from_what_follows(frame, frame_start, device_key)
    if not record.guess then record.guess, record.guess_from = models.full, "assumed" end
  end
  state.last_was_chunk = true
  return record
end

-- A reply's summary, from the query it answers and its first byte.
local function reply_title(command, first, tvb, payload)
  if command == code.bus_speed_query then
    return string.format("bus-speed reply: %d-byte packets", packet_size_of(first))
  elseif command == code.version_query then
    return "version reply: " .. tvb:raw(payload):match("^[^%z]*")
  end
  return string.format("status reply: %d (%s)", first, first ~= 0 and "ready" or "busy")
end

local function unexpected_reply()
  local record = new_record("reply", "reply", "reply without a query")
  add_expert(record, E.unexpected, record.title)
  return record
end

local function query_reply(command, first, tvb, payload)
  local record = new_record("reply", "reply", reply_title(command, first, tvb, payload))
  record.query = command
  return record
end

local function learn_reply(state, frame, first, tvb, payload)
  local command, query_frame = state.pending_code, state.pending_frame
  state.pending_code, state.pending_frame = nil, nil
  if not command then return shared_record(shared.replies, "none", unexpected_reply) end
  partners[frame], partners[query_frame] = query_frame, frame
  if command == code.bus_speed_query then state.packet_size = packet_size_of(first) end
  if command == code.version_query then  -- its text is its own
    return query_reply(command, first, tvb, payload)
  end
  shared.replies[command] = shared.replies[command] or {}
  return shared_record(shared.replies[command], first, query_reply, command, first)
end

local function learn_no_reply(state, frame)
  local command, query_frame = state.pending_code, state.pending_frame
  state.pending_code, state.pending_frame = nil, nil
  if not command then
    return shared_record(shared.replies, "no reply", new_record, "no reply", "reply", "no reply")
  end
  local record = new_record("no reply", "reply", "no reply to the " .. command_names[command])
  record.query = command
  partners[frame] = query_frame
  add_expert(record, E.query_unanswered, string.format(
    "The %s of frame %d was left unanswered", command_names[command], query_frame))
  return record
end

local function read_record(command)
  return new_record("read", "reply", command and ("reply read for the " ..
    command_names[command]) or "reply read")
end

local function learn_read(state)
  local command = state.pending_code
  return shared_record(shared.reads, command or "none", read_record, command)
end

local function learn_firmware(first, address, length)
  local record = new_record("firmware", "firmware")
  if address == protocol.cpu_control_register and length == 1 and first then
    record.cpu = first
    record.title = record.cpu == 1 and "CPU hold" or record.cpu == 0 and "CPU release" or
        string.format("CPU control register write 0x%02x", record.cpu)
  else
    record.title = string.format("firmware write %s, %d bytes", hex16(address), length)
    if address > program_ram_end then
      add_expert(record, E.write_above_ram, string.format(
        "Write at %s: the program RAM ends at 0x%04X", hex16(address), program_ram_end))
    end
  end
  return record
end

local function completion_record(original, status)
  local done = status == status_done
  local record = new_record("completion", original.transfer, original.title .. (done and
    ": done" or string.format(": nothing moved (status %d)", status)))
  record.done = done
  if not done then add_expert(record, E.not_moved, record.title) end
  return record
end

-- The completion of a write: shared by every completion of a shared submission.
local function learn_completion(original, status)
  original.completions = original.completions or {}
  return shared_record(original.completions, status, completion_record, original, status)
end

-- The length of what the USB dissector handed to `ondaro_payload` of the record now
-- dissected: the payload, after the setup's last bytes for a control request.
local handed_length

-- What a USB record is to this protocol, or nil, and the offset of its
-- payload (nil without one). `handed` is the length of what the USB dissector
-- handed over, nil if nothing.
local function learn(tvb, handed, frame)
  local header = tvb:raw()
  local length = #header
  if length < usbmon_header_size then return nil end
  local payload = handed and length - handed
  local urb_type, transfer_type, endpoint, device_key = usbmon_addressing(header)
  local submitted, control = urb_type == submission, transfer_type == usb_control
  if not control and transfer_type ~= usb_bulk then return nil end
  if payload and control then payload = payload + setup_size end
  if payload and payload < usbmon_header_size then return nil end
  local first = payload and header:byte(payload + 1)
  local empty = not payload and u32_at(header, data_length_offset) == 0
  local urb_id = u32_at(header, urb_id_offset)
  local state = device_state(device_key)
  local record
  if not submitted then
    local original = submissions[urb_id]
    submissions[urb_id] = nil
    if endpoint == reply_endpoint and not control then
      if first then
        record = learn_reply(state, frame, first, tvb, payload)
      elseif empty then
        record = learn_no_reply(state, frame)
      end
    elseif empty and original then
      record = learn_completion(original, usbmon_status(header))
    end
  elseif control then
    -- A vendor write carries its data; a read's submission carries none.
    local setup_length = u16_at(header, setup_length_offset)
    if payload and header:byte(setup_request_offset + 1) == protocol.firmware_load_request and
        length - payload == setup_length then
      record = learn_firmware(first, u16_at(header, setup_value_offset), setup_length)
    end
  elseif first and endpoint == command_endpoint then
    record = learn_command(state, first, length - payload, frame)
  elseif first and endpoint == data_endpoint then
    record = learn_chunk(state, length - payload, frame, header:sub(1, usbmon_header_size),
      device_key)
  elseif empty and endpoint == reply_endpoint then
    record = learn_read(state)
  end
  if record and submitted then submissions[urb_id] = record end
  return record or nil, payload
end

-- Every pass: the Info column, and the tree of a record from what the first
-- pass learned. `payload` is the offset of the record's payload in `tvb`.

local function chunk_model(record)
  if preferred_model then return preferred_model, "from the preference" end
  if record.upload and record.upload.form then
    return record.upload.form, "from the start command"
  end
  return record.guess, record.guess_from
end

local function start_summary(record, tvb, payload)
  local form, length = record.form, tvb:len() - payload
  local summary = record.code == code.start_repeat and "start, repeating" or "start, once"
  if form.has_time_base then
    if length >= 4 then
      summary = summary .. string.format(", time base %d, reload %d", tvb(payload + 1, 1):uint(),
        tvb(payload + 2, 2):le_uint())
    end
  elseif length >= 3 then
    summary = summary .. string.format(", reload %d", tvb(payload + 1, 2):le_uint())
  end
  summary = summary .. " (" .. form.name .. " form)"
  local upload = record.upload
  if upload then
    summary = summary .. string.format("; upload of %d samples in %d chunk%s",
      math.floor(upload.bytes / form.bytes_per_sample), upload.chunks,
      upload.chunks == 1 and "" or "s")
  end
  return summary
end

local function chunk_summary(record, tvb, payload)
  local model, model_from = chunk_model(record)
  local width = model.bytes_per_sample
  local count = math.floor((tvb:len() - payload) / width)
  local shown = {}
  local format = "0x%0" .. (width * 2) .. "x"
  for i = 0, math.min(count, 4) - 1 do
    local range = tvb(payload + i * width, width)
    shown[i + 1] = string.format(format, range:le_uint())
  end
  return string.format("%s: %d samples, %s%s%s", record.title, count, table.concat(shown, " "),
    count > 4 and " ..." or "", model_from == "assumed" and
    " (" .. model.name .. " model assumed)" or "")
end

local function summary_of(record, tvb, payload)
  if record.kind == "chunk" then return chunk_summary(record, tvb, payload) end
  if record.form then return start_summary(record, tvb, payload) end
  return record.title
end

local function add_start(record, tree, tvb, payload)
  local form, length = record.form, tvb:len() - payload
  tree:add(F.start_form, form.name)
  tree:add(F.start_repeat, tvb(payload, 1), record.code == code.start_repeat)
  if form.has_time_base then
    if length >= 4 then
      tree:add(F.start_timebase, tvb(payload + 1, 1))
      tree:add_le(F.start_reload, tvb(payload + 2, 2))
    end
  else
    if length >= 3 then tree:add_le(F.start_reload, tvb(payload + 1, 2)) end
    if length >= 5 then tree:add(F.start_extra, tvb(payload + 3, 2)) end
  end
  local upload = record.upload
  if upload then
    tree:add(F.upload_samples, math.floor(upload.bytes / form.bytes_per_sample)):set_generated()
    tree:add(F.upload_chunks, upload.chunks):set_generated()
  end
end

local function add_command(record, tree, tvb, payload, frame)
  tree:add(F.command, tvb(payload, 1))
  if record.form then
    add_start(record, tree, tvb, payload)
  elseif partners[frame] then
    tree:add(F.query_reply_in, partners[frame]):set_generated()
  end
end

local function add_chunk(record, tree, tvb, payload)
  local model, model_from = chunk_model(record)
  local width = model.bytes_per_sample
  local length = tvb:len() - payload
  local count = math.floor(length / width)
  if record.number then
    tree:add(F.chunk_number, record.number):set_generated()
    tree:add(F.chunk_first, math.floor(record.bytes_before / width)):set_generated()
  end
  tree:add(F.chunk_samples, count):set_generated()
  tree:add(F.chunk_model, model.name):append_text(" (" .. model_from .. ")"):set_generated()
  tree:add(F.chunk_bits, width * 8):set_generated()
  if length % width ~= 0 then
    tree:add_proto_expert_info(E.odd_chunk, string.format("%d bytes", length))
  end
  local samples = tree:add(ondaro, tvb(payload, count * width), "Samples")
  if width == 1 then
    for i = 0, count - 1 do samples:add(F.sample, tvb(payload + i, 1)) end
  else
    for i = 0, count - 1 do samples:add_le(F.sample, tvb(payload + i * width, width)) end
  end
end

local function add_query_of(record, tree, frame)
  tree:add(F.reply_query, record.query):set_generated()
  tree:add(F.reply_query_in, partners[frame]):set_generated()
end

local function add_reply(record, tree, tvb, payload, frame)
  if not record.query then return end
  add_query_of(record, tree, frame)
  local first = tvb(payload, 1)
  if record.query == code.bus_speed_query then
    tree:add(F.reply_bus_speed, first)
    tree:add(F.reply_packet_size, packet_size_of(first:uint())):set_generated()
  elseif record.query == code.version_query then
    local text = tvb:raw(payload):match("^[^%z]*")
    tree:add(F.reply_version, tvb(payload, #text > 0 and #text or tvb:len() - payload), text)
  else
    tree:add(F.reply_status, first)
    tree:add(F.reply_ready, first:uint() ~= 0):set_generated()
  end
end

local function add_firmware(record, tree, tvb, payload)
  tree:add_le(F.fw_address, tvb(setup_value_offset, 2))
  tree:add_le(F.fw_length, tvb(setup_length_offset, 2))
  if record.cpu then
    tree:add(F.fw_cpu, tvb(payload, 1))
  elseif tvb:len() > payload then
    tree:add(F.fw_data, tvb(payload))
  end
end

local function add_fields(record, tree, tvb, payload, frame)
  local kind = record.kind
  tree:add(F.transfer, record.transfer)
  if kind == "command" then
    add_command(record, tree, tvb, payload, frame)
  elseif kind == "chunk" then
    add_chunk(record, tree, tvb, payload)
  elseif kind == "reply" then
    add_reply(record, tree, tvb, payload, frame)
  elseif kind == "firmware" then
    add_firmware(record, tree, tvb, payload)
  elseif kind == "completion" then
    tree:add(F.done, record.done):set_generated()
  elseif kind == "no reply" and record.query then
    add_query_of(record, tree, frame)
  end
end

-- Without a tree (tshark's summary lines), the root item holds nothing: only
-- the columns are set, and a record's expert information still goes in.
local function show(record, frame, pinfo, tree, tvb, payload)
  local summary = summary_of(record, tvb, payload)
  local cols = pinfo.cols
  cols.protocol = "ONDARO"
  cols.info = summary
  if tree.text == nil and not record.experts then return end
  local subtree = payload and payload < tvb:len() and tree:add(ondaro, tvb(payload)) or
      tree:add(ondaro)
  add_fields(record, subtree, tvb, payload, frame)
  subtree:add(F.summary, summary):set_generated()
  subtree:append_text(": " .. summary)
  for _, item in ipairs(record.experts or {}) do
    subtree:add_proto_expert_info(item[1], item[2])
  end
end

-- The USB dissector hands over each payload of the instrument's interface: a
-- bulk write or control request as submitted, a bulk read as completed. It is
-- only noted here: `ondaro`, a post-dissector, which sees the whole record,
-- names it, and the USB dissector still shows the bytes as leftover data
-- (usb.capdata).
local handed_proto = Proto("ondaro_payload", "Ondaro payloads")
function handed_proto.dissector(tvb)
  local length = tvb:len()
  if length > 0 then handed_length = length end
  return 0
end

-- Every record of every capture comes here once per pass: it leaves any other
-- at once. The first pass over a frame is the one that finds no note of it
-- (`ondaro.init` forgets them all before Wireshark dissects the capture anew).
function ondaro.dissector(tvb, pinfo, tree)
  local handed = handed_length
  handed_length = nil
  local frame = pinfo.number
  local record = records[frame]
  if record == nil then
    local payload
    if pinfo.port_type == port_type_usb then record, payload = learn(tvb, handed, frame) end
    record = record or false
    records[frame] = record
    if record then
      if record.payload == nil then record.payload = payload or false end
      if record.payload ~= (payload or false) then payloads[frame] = payload or false end
    end
  end
  if record then
    local payload = payloads[frame]
    if payload == nil then payload = record.payload end
    show(record, frame, pinfo, tree, tvb, payload or nil)
  end
end
register_postdissector(ondaro)

-- The instrument's interface class; 0xFFFF: a capture that began after the
-- configuration descriptor was read.
local unknown_interface_class = 0xFFFF
for _, table_name in ipairs({ "usb.bulk", "usb.control" }) do
  local dissectors = DissectorTable.get(table_name)
  dissectors:add(protocol.interface_class, handed_proto)
  dissectors:add(unknown_interface_class, handed_proto)
end
