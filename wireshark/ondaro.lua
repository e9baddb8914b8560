-- Wireshark dissector for the ondaro / ondarino function generators: the
-- command packets, replies and sample chunks on the instrument's bulk pipes and
-- the firmware download on its control endpoint, in the captures that the
-- libraries write (`capture=FILE`) or that usbmon records.
--
-- Records with a payload reach it through the USB dissector tables; the
-- records without one (bulk reads as submitted, bulk writes and firmware writes
-- as completed, a read that brought nothing) through a post-dissector, so that
-- every record of an exchange is named.
--
-- Load it for one run with `tshark -X lua_script:ondaro.lua`, or install it in
-- a Wireshark plugin folder.

local ondaro = Proto("ondaro", "Ondaro function generator")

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
    },
  },
}
-- END GENERATED FACTS

local protocol = facts.protocol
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
local full_start_length = protocol.full_start_command_size
local compact_start_length = protocol.compact_start_command_size
local full_speed_reply = protocol.full_speed_reply  -- bus-speed reply byte 0: 64-byte packets; else 512
local largest_packet = protocol.high_speed_packet_size  -- the chunk limit until a bus-speed reply is seen
local firmware_request = protocol.firmware_load_request
local cpu_control_register = protocol.cpu_control_register
local program_ram_end = protocol.boot_ram_limit - 1
local usb_control, usb_bulk = 2, 3
local status_done = 0

local model_auto, model_full, model_compact = 0, 1, 2
local model_names = { [model_full] = "full", [model_compact] = "compact" }
local sample_bits = { [model_full] = 8 * facts.models.full.bytes_per_sample,
  [model_compact] = 8 * facts.models.compact.bytes_per_sample }

ondaro.prefs.model = Pref.enum("Model", model_auto,
  "Sample width of the data chunks: 16 bits (full), 8 bits (compact), or from the " ..
  "form of the upload's start command (64 bytes full, 5 bytes compact)",
  { { 1, "auto", model_auto }, { 2, "full", model_full }, { 3, "compact", model_compact } },
  false)
ondaro.prefs.data_endpoint = Pref.uint("Sample data endpoint", protocol.data_endpoint,
  "Bulk OUT endpoint of pipe " .. protocol.EpGenerateur)
ondaro.prefs.command_endpoint = Pref.uint("Command endpoint", protocol.command_endpoint,
  "Bulk OUT endpoint of pipe " .. protocol.EpCommande)
ondaro.prefs.reply_endpoint = Pref.uint("Reply endpoint", protocol.reply_endpoint,
  "Bulk IN endpoint of pipe " .. protocol.EpReponse)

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
    "Firmware data write above 0x1FFF", expert.group.PROTOCOL, expert.severity.WARN),
  query_unanswered = ProtoExpert.new("ondaro.query_unanswered.expert",
    "Query left unanswered", expert.group.RESPONSE_CODE, expert.severity.WARN),
  not_moved = ProtoExpert.new("ondaro.not_moved.expert",
    "Transfer moved nothing", expert.group.RESPONSE_CODE, expert.severity.WARN),
  odd_chunk = ProtoExpert.new("ondaro.odd_chunk.expert",
    "16-bit data chunk of an odd byte count", expert.group.MALFORMED, expert.severity.WARN),
  outside_upload = ProtoExpert.new("ondaro.outside_upload.expert",
    "Sample data outside an upload", expert.group.SEQUENCE, expert.severity.NOTE),
  unexpected = ProtoExpert.new("ondaro.unexpected.expert",
    "Packet the instrument does not define", expert.group.MALFORMED, expert.severity.WARN),
}
ondaro.experts = E

-- The usbmon header that precedes every record (link types 189 and 220 share
-- its first 40 bytes); read only for the records without payload.
local header = { urb_id = 0, urb_type = 8, transfer_type = 9, endpoint = 10, device = 11,
  bus = 12, status = 28, urb_length = 32, data_length = 36, size = 40 }
local submission = string.byte("S")
local port_type_usb = 8
local host_side = 0xFFFFFFFF  -- the port Wireshark gives the host's end of a transfer

-- What the first pass learned: per frame, the decoded record (Wireshark
-- dissects frames again in any order later); per device, the exchange under way.
local records, devices, submissions

function ondaro.init()
  records, devices, submissions = {}, {}, {}
end

local function device_state(key)
  local state = devices[key]
  if not state then
    state = { packet_size = nil, pending_query = nil, upload = nil, last_form = nil,
      last_was_chunk = false }
    devices[key] = state
  end
  return state
end

local function add_expert(record, expert_field, text)
  record.experts = record.experts or {}
  table.insert(record.experts, { expert_field, text })
end

local function hex16(value) return string.format("0x%04x", value) end

-- First pass: each kind of record and what it changes in its device's state.

local function learn_query(record, state, frame)
  local pending = state.pending_query
  if pending and not pending.record.reply_in then
    add_expert(record, E.query_unanswered, string.format(
      "The %s of frame %d got no reply before this query", command_names[pending.code],
      pending.frame))
  end
  state.pending_query = { code = record.code, frame = frame, record = record }
  if record.code == code.status_query and state.upload and state.last_was_chunk then
    state.upload.handshake = true  -- only the full model asks for status after a chunk
  end
end

local function learn_marker(record, state, frame)
  local upload = state.upload
  if upload and upload.chunks > 0 and not upload.closed then
    upload.closed = true
    record.title = string.format("upload marker: end of upload (%d chunk%s)", upload.chunks,
      upload.chunks == 1 and "" or "s")
  else
    state.upload = { marker_frame = frame, chunks = 0, bytes = 0 }
    record.title = "upload marker: upload begins"
  end
end

local function learn_start(record, state, length)
  record.form = length == compact_start_length and model_compact or model_full
  if length ~= full_start_length and length ~= compact_start_length then
    add_expert(record, E.unexpected, string.format(
      "Start command of %d bytes (64 full, 5 compact)", length))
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
  record.title = command_names[record.code]
end

local function learn_command(record, state, tvb, frame)
  record.code = tvb(0, 1):uint()
  if record.code == code.start_once or record.code == code.start_repeat then
    learn_start(record, state, tvb:len())
  elseif record.code == code.upload_marker then
    learn_marker(record, state, frame)
  elseif command_names[record.code] then
    record.title = command_names[record.code]
    if record.code >= code.bus_speed_query then learn_query(record, state, frame) end
  else
    record.title = string.format("unknown command %d", record.code)
    add_expert(record, E.unexpected, record.title)
  end
  state.last_was_chunk = false
end

local function learn_chunk(record, state, length)
  local upload = state.upload
  if length > (state.packet_size or largest_packet) then
    add_expert(record, E.chunk_too_long, string.format(
      "Data chunk of %d bytes; the packet size is %d", length, state.packet_size or largest_packet))
  end
  if not upload or upload.closed then
    add_expert(record, E.outside_upload, "No upload marker before this sample data")
    record.title = "sample data"
  else
    upload.chunks = upload.chunks + 1
    record.upload = upload
    record.number = upload.chunks
    record.bytes_before = upload.bytes
    upload.bytes = upload.bytes + length
    if length % 2 == 1 or (state.last_was_chunk and not upload.handshake) then
      upload.back_to_back = true  -- only the compact model sends chunks without handshake
    end
    record.title = string.format("data chunk %d", record.number)
  end
  -- Until the upload's start command says, the best guess of the model.
  if upload and upload.back_to_back then
    record.guess, record.guess_from = model_compact, "from chunks without handshake"
  elseif upload and upload.handshake then
    record.guess, record.guess_from = model_full, "from the ready handshake"
  elseif state.last_form then
    record.guess, record.guess_from = state.last_form, "from the previous start command"
  else
    record.guess, record.guess_from = model_full, "assumed"
  end
  state.last_was_chunk = true
end

local function learn_reply(record, state, tvb)
  local pending = state.pending_query
  state.pending_query = nil
  if not pending then
    record.title = "reply without a query"
    add_expert(record, E.unexpected, record.title)
    return
  end
  record.query, record.query_frame = pending.code, pending.frame
  pending.record.reply_in = record.frame
  record.title = "reply to the " .. command_names[pending.code]
  if pending.code == code.bus_speed_query and tvb then
    state.packet_size = tvb(0, 1):uint() == full_speed_reply and 64 or 512
  end
end

local function learn_no_reply(record, state)
  local pending = state.pending_query
  state.pending_query = nil
  record.title = "no reply"
  if pending then
    record.query, record.query_frame = pending.code, pending.frame
    pending.record.unanswered = true
    record.title = "no reply to the " .. command_names[pending.code]
    add_expert(record, E.query_unanswered, string.format(
      "The %s of frame %d was left unanswered", command_names[pending.code], pending.frame))
  end
end

local function learn_firmware(record, tvb)
  record.address = tvb(1, 2):le_uint()
  record.length = tvb(5, 2):le_uint()
  if record.address == cpu_control_register and record.length == 1 and tvb:len() >= 8 then
    record.cpu = tvb(7, 1):uint()
    record.title = record.cpu == 1 and "CPU hold" or record.cpu == 0 and "CPU release" or
        string.format("CPU control register write 0x%02x", record.cpu)
  else
    record.title = string.format("firmware write %s, %d bytes", hex16(record.address),
      record.length)
    if record.address > program_ram_end then
      add_expert(record, E.write_above_ram, string.format(
        "Write at %s: the program RAM ends at 0x1FFF", hex16(record.address)))
    end
  end
end

local function learn_completion(record, original, status)
  record.done = status == status_done
  record.title = original.title .. (record.done and ": done" or
      string.format(": nothing moved (status %d)", status))
  if not record.done then add_expert(record, E.not_moved, record.title) end
end

-- What a record is to this protocol, or nil. `usb` says where it travels:
-- device, endpoint, control or bulk, submitted or completed, its status, its
-- URB length, the submission it completes; `tvb` is its payload (for a control
-- request from bRequest on), nil when it has none.
local function learn(usb, tvb, frame)
  local state = device_state(usb.device)
  local record = { frame = frame, submitted = usb.submitted }
  local prefs = ondaro.prefs
  local endpoint = usb.endpoint
  if not usb.submitted then
    if endpoint == prefs.reply_endpoint and not usb.control then
      record.transfer = "reply"
      if tvb then
        record.kind = "reply"
        learn_reply(record, state, tvb)
      else
        record.kind = "no reply"
        learn_no_reply(record, state)
      end
    elseif usb.submission then
      record.kind, record.transfer = "completion", usb.submission.transfer
      learn_completion(record, usb.submission, usb.status)
    else
      return nil
    end
  elseif usb.control then
    -- A vendor write carries its data; a read's submission carries none.
    if not tvb or tvb:len() < 7 or tvb(0, 1):uint() ~= firmware_request or
        tvb:len() ~= 7 + tvb(5, 2):le_uint() then
      return nil
    end
    record.kind, record.transfer = "firmware", "firmware"
    learn_firmware(record, tvb)
  elseif tvb and endpoint == prefs.command_endpoint then
    record.kind, record.transfer = "command", "command"
    learn_command(record, state, tvb, frame)
  elseif tvb and endpoint == prefs.data_endpoint then
    record.kind, record.transfer, record.length = "chunk", "sample data", tvb:len()
    learn_chunk(record, state, tvb:len())
  elseif not tvb and endpoint == prefs.reply_endpoint then
    record.kind, record.transfer, record.length = "read", "reply", usb.urb_length
    local pending = state.pending_query
    record.title = pending and ("reply read for the " .. command_names[pending.code]) or
        "reply read"
  else
    return nil
  end
  return record
end

-- Every pass: the tree of a record from what the first pass learned.

local function chunk_model(record)
  local preferred = ondaro.prefs.model
  if preferred ~= model_auto then return preferred, "from the preference" end
  if record.upload and record.upload.form then
    return record.upload.form, "from the start command"
  end
  return record.guess, record.guess_from
end

local function show_start(record, tree, tvb)
  local compact = record.form == model_compact
  tree:add(F.start_form, model_names[record.form])
  tree:add(F.start_repeat, tvb(0, 1), record.code == code.start_repeat)
  local summary = record.code == code.start_repeat and "start, repeating" or "start, once"
  if compact then
    if tvb:len() >= 3 then
      local reload = tvb(1, 2):le_uint()
      tree:add_le(F.start_reload, tvb(1, 2))
      summary = summary .. string.format(", reload %d", reload)
    end
    if tvb:len() >= 5 then tree:add(F.start_extra, tvb(3, 2)) end
  elseif tvb:len() >= 4 then
    tree:add(F.start_timebase, tvb(1, 1))
    tree:add_le(F.start_reload, tvb(2, 2))
    summary = summary .. string.format(", time base %d, reload %d", tvb(1, 1):uint(),
      tvb(2, 2):le_uint())
  end
  summary = summary .. (compact and " (compact form)" or " (full form)")
  local upload = record.upload
  if upload then
    local bytes_per_sample = math.floor(sample_bits[record.form] / 8)
    local samples = math.floor(upload.bytes / bytes_per_sample)
    tree:add(F.upload_samples, samples):set_generated()
    tree:add(F.upload_chunks, upload.chunks):set_generated()
    summary = summary .. string.format("; upload of %d samples in %d chunk%s", samples,
      upload.chunks, upload.chunks == 1 and "" or "s")
  end
  return summary
end

local function show_command(record, tree, tvb)
  tree:add(F.command, tvb(0, 1))
  if record.form then return show_start(record, tree, tvb) end
  if record.reply_in then tree:add(F.query_reply_in, record.reply_in):set_generated() end
  return record.title
end

local function show_chunk(record, tree, tvb)
  local model, model_from = chunk_model(record)
  local bits = sample_bits[model]
  local width = math.floor(bits / 8)
  local count = math.floor(tvb:len() / width)
  if record.number then
    tree:add(F.chunk_number, record.number):set_generated()
    tree:add(F.chunk_first, math.floor(record.bytes_before / width)):set_generated()
  end
  tree:add(F.chunk_samples, count):set_generated()
  tree:add(F.chunk_model, model_names[model]):append_text(" (" .. model_from .. ")")
      :set_generated()
  tree:add(F.chunk_bits, bits):set_generated()
  if width == 2 and tvb:len() % 2 == 1 then
    tree:add_proto_expert_info(E.odd_chunk, string.format("%d bytes", tvb:len()))
  end
  local samples = tree:add(ondaro, tvb(0, count * width), "Samples")
  if width == 2 then
    for i = 0, count - 1 do samples:add_le(F.sample, tvb(i * 2, 2)) end
  else
    for i = 0, count - 1 do samples:add(F.sample, tvb(i, 1)) end
  end
  local shown = {}
  for i = 0, math.min(count, 4) - 1 do
    local range = tvb(i * width, width)
    shown[i + 1] = width == 2 and hex16(range:le_uint()) or string.format("0x%02x", range:uint())
  end
  return string.format("%s: %d samples, %s%s", record.title, count, table.concat(shown, " "),
    count > 4 and " ..." or "")
end

local function show_reply(record, tree, tvb)
  if not record.query then return record.title end
  tree:add(F.reply_query, record.query):set_generated()
  tree:add(F.reply_query_in, record.query_frame):set_generated()
  if record.query == code.bus_speed_query then
    local speed = tvb(0, 1):uint()
    local size = speed == full_speed_reply and 64 or 512
    tree:add(F.reply_bus_speed, tvb(0, 1))
    tree:add(F.reply_packet_size, size):set_generated()
    return string.format("bus-speed reply: %d-byte packets", size)
  elseif record.query == code.version_query then
    local text = tvb:raw(0, tvb:len()):match("^[^%z]*")
    tree:add(F.reply_version, tvb(0, #text > 0 and #text or tvb:len()), text)
    return "version reply: " .. text
  else
    local status = tvb(0, 1):uint()
    tree:add(F.reply_status, tvb(0, 1))
    tree:add(F.reply_ready, status ~= 0):set_generated()
    return string.format("status reply: %d (%s)", status, status ~= 0 and "ready" or "busy")
  end
end

local function show_firmware(record, tree, tvb)
  tree:add_le(F.fw_address, tvb(1, 2))
  tree:add_le(F.fw_length, tvb(5, 2))
  if record.cpu then
    tree:add(F.fw_cpu, tvb(7, 1))
  elseif tvb:len() > 7 then
    tree:add(F.fw_data, tvb(7))
  end
  return record.title
end

local function show(record, pinfo, tree, tvb)
  local subtree = tvb and tree:add(ondaro, tvb()) or tree:add(ondaro)
  subtree:add(F.transfer, record.transfer)
  local summary
  if record.kind == "command" then
    summary = show_command(record, subtree, tvb)
  elseif record.kind == "chunk" then
    summary = show_chunk(record, subtree, tvb)
  elseif record.kind == "reply" then
    summary = show_reply(record, subtree, tvb)
  elseif record.kind == "firmware" then
    summary = show_firmware(record, subtree, tvb)
  else
    if record.kind == "completion" then subtree:add(F.done, record.done):set_generated() end
    if record.query and record.kind == "no reply" then
      subtree:add(F.reply_query, record.query):set_generated()
      subtree:add(F.reply_query_in, record.query_frame):set_generated()
    end
    summary = record.title
  end
  subtree:add(F.summary, summary):set_generated()
  subtree:append_text(": " .. summary)
  for _, item in ipairs(record.experts or {}) do
    subtree:add_proto_expert_info(item[1], item[2])
  end
  pinfo.cols.protocol = "ONDARO"
  pinfo.cols.info = summary
end

-- Wireshark names the device's end of a transfer "BUS.DEVICE.ENDPOINT" with
-- the endpoint number as its port.
local function device_of(address)
  return tostring(address):match("^(%d+%.%d+)%.%d+$")
end

-- A record with payload, which the USB dissector hands over: a bulk write or
-- control request as submitted, a bulk read as completed.
function ondaro.dissector(tvb, pinfo, tree)
  if tvb:len() == 0 then return 0 end  -- the post-dissector names those
  local record = records[pinfo.number]
  if not pinfo.visited then
    local outward = pinfo.src_port == host_side
    local usb = {
      device = device_of(outward and pinfo.dst or pinfo.src),
      endpoint = outward and pinfo.dst_port or (0x80 + pinfo.src_port),
      submitted = outward,
    }
    usb.control = usb.endpoint == 0
    if not usb.device or (usb.control and not outward) then return 0 end
    record = learn(usb, tvb, pinfo.number)
    records[pinfo.number] = record or false
  end
  if not record then return 0 end
  show(record, pinfo, tree, tvb)
  return tvb:len()
end

-- Every USB record: the URB id of a record the dissector took (its completion
-- is matched by it), and the records without payload. It runs on every frame,
-- so it reads the header in one piece and leaves the rest at once.
local payload_free = Proto("ondaro_payload_free", "Ondaro records without payload")
local function little_endian(bytes, first, count)
  local value = 0
  for i = first + count - 1, first, -1 do value = value * 256 + bytes:byte(i) end
  return value
end
function payload_free.dissector(tvb, pinfo, tree)
  local frame = pinfo.number
  local record = records[frame]
  if pinfo.visited then
    if record and record.payload_free then show(record, pinfo, tree, nil) end
    return
  end
  if record == false or pinfo.port_type ~= port_type_usb or tvb:len() < header.size then return end
  local bytes = tvb:raw(0, header.size)
  -- The low half of the URB id: what pairs a completion with its submission.
  local urb_id = little_endian(bytes, header.urb_id + 1, 4)
  if record then
    if record.submitted then submissions[urb_id] = record end
    return
  end
  local urb_type, transfer_type, endpoint, device = bytes:byte(header.urb_type + 1,
    header.urb_type + 4)
  local submitted = urb_type == submission
  local control = transfer_type == usb_control
  if little_endian(bytes, header.data_length + 1, 4) ~= 0 or (submitted and control) or
      (transfer_type ~= usb_bulk and not control) then
    records[frame] = false  -- a control request always carries its setup: the dissector's
    return
  end
  local status = little_endian(bytes, header.status + 1, 4)
  local usb = {
    device = little_endian(bytes, header.bus + 1, 2) .. "." .. device,
    endpoint = endpoint,
    control = control,
    submitted = submitted,
    status = status >= 0x80000000 and status - 0x100000000 or status,
    urb_length = little_endian(bytes, header.urb_length + 1, 4),
    submission = not submitted and submissions[urb_id] or nil,
  }
  record = learn(usb, nil, frame)
  records[frame] = record or false
  if record then
    record.payload_free = true
    if submitted then submissions[urb_id] = record end
    show(record, pinfo, tree, nil)
  end
end
register_postdissector(payload_free)

-- 0xFF: the vendor-specific interface of the instrument; 0xFFFF: a capture
-- that began after the configuration descriptor was read.
for _, table_name in ipairs({ "usb.bulk", "usb.control" }) do
  local dissectors = DissectorTable.get(table_name)
  dissectors:add(0xFF, ondaro)
  dissectors:add(0xFFFF, ondaro)
end
