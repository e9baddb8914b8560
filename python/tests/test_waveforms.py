"""Uploads, starts and stops on both models, checked against what went on the link."""

import struct
import threading

import numpy
import pytest

import ondaro
from conftest import COMMAND_ENDPOINT, DATA_ENDPOINT, bulk_writes

UPLOAD_MARKER = 1


def wire_samples(model, capture):
    """The sample values that the data pipe carried, as the model packs them."""
    data = b"".join(bulk_writes(capture, DATA_ENDPOINT))
    kind = {1: "B", 2: "H"}[model.bytes_per_sample]
    return list(struct.unpack(f"<{len(data) // model.bytes_per_sample}{kind}", data))


def start_command(model, code, time_base, reload):
    """The start packet's bytes that the model sets."""
    reload_bytes = bytes([reload & 0xFF, reload >> 8])
    if model.has_time_base:
        return bytes([code, time_base]) + reload_bytes + bytes(60)
    return bytes([code]) + reload_bytes


def test_play_sends_the_samples_and_the_start_command(model, capture):
    samples = [0, 1, model.max_value // 2, model.max_value]
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        upload = generator.play(samples, loop=True, reload=1000, time_base=0)
    assert upload == ondaro.Upload(samples=4, samples_sent=4, loop=True, reload=1000,
                                   time_base=0)
    assert upload.complete and upload.samples_left == 0
    assert wire_samples(model, capture) == samples
    commands = bulk_writes(capture, COMMAND_ENDPOINT)[1:]  # after the open's bus-speed query
    assert commands[0] == bytes([UPLOAD_MARKER])
    expected = start_command(model, 3, 0, 1000)
    assert commands[-1][:len(expected)] == expected


@pytest.mark.parametrize("dtype", [numpy.uint16, numpy.uint8, numpy.int64, numpy.uint32])
def test_a_numpy_array_goes_out_as_a_list_does(model, capture, dtype):
    samples = numpy.arange(0, 200, 3, dtype=dtype)
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        assert generator.play(samples).samples_sent == len(samples)
    assert wire_samples(model, capture) == samples.tolist()


def out_of_range(model):
    return [-1, 5, model.max_value + 1]


@pytest.mark.parametrize("as_array", [False, True], ids=["list", "array"])
@pytest.mark.parametrize("mode, rule", [
    ("clip", lambda value, top: min(max(value, 0), top)),
    ("wrap", lambda value, top: value & top),
])
def test_clip_and_wrap_say_what_becomes_of_values_outside_the_range(model, capture, as_array,
                                                                    mode, rule):
    samples = out_of_range(model)
    given = numpy.array(samples) if as_array else samples
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        generator.play(given, **{mode: True})
    assert wire_samples(model, capture) == [rule(value, model.max_value) for value in samples]


@pytest.mark.parametrize("as_array", [False, True], ids=["list", "array"])
def test_values_outside_the_range_are_refused_and_nothing_is_sent(model, capture, as_array):
    samples = out_of_range(model)
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        with pytest.raises(ValueError, match=rf"2 outside 0\.\.{model.max_value}, the first at "
                                             rf"\[0\]: -1 \(the {model.name} model would send "
                                             rf"it as {model.encode(-1)}\)"):
            generator.play(numpy.array(samples) if as_array else samples)
    assert bulk_writes(capture, DATA_ENDPOINT) == []
    assert bulk_writes(capture, COMMAND_ENDPOINT)[-1][0] != UPLOAD_MARKER


def test_the_encoding_of_each_model_is_the_one_its_facts_name():
    top = ondaro.FULL.max_value
    assert [ondaro.FULL.encode(v) for v in (-1, top + 1, 7)] == [top, 0, 7]
    top = ondaro.COMPACT.max_value
    assert [ondaro.COMPACT.encode(v) for v in (-1, top + 1, 7)] == [top, top, 7]


@pytest.mark.parametrize("samples, error", [
    ([], ValueError),
    ([1.5], TypeError),
    (["1"], TypeError),
    (numpy.zeros((2, 2), dtype=numpy.int32), TypeError),
    (numpy.zeros(3, dtype=complex), TypeError),  # a float array is read at unit scale
    # Without an order of their own, or a length: not sent in whatever order
    # they happen to come.
    ({300, 1, 2}, TypeError),
    ({1: 1, 2: 2}, TypeError),
    ((value for value in [1, 2]), TypeError),
    (iter([1, 2]), TypeError),
])
def test_samples_that_are_not_whole_numbers_are_refused(samples, error):
    with ondaro.open("sim,version=bad samples") as generator, pytest.raises(error):
        generator.play(samples)


def test_the_sample_count_is_limited_by_the_model(model):
    with ondaro.open("sim,version=count", model) as generator, \
            pytest.raises(ValueError, match=f"1..{model.max_samples}"):
        generator.play([0] * (model.max_samples + 1))


def test_a_float_array_is_the_full_scale_of_the_model(model, capture):
    # np.sin as it comes: -1..1, the ends the range's ends, halves rounding up.
    wave = numpy.sin(numpy.linspace(0, 2 * numpy.pi, 64, endpoint=False))
    ends = numpy.array([-1.0, 0.0, 1.0])
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        assert generator.play(wave).complete
        generator.play(ends)
        generator.play([-1, 0, 1], scale="unit")  # the same from a sequence
    top = model.max_value
    sent = wire_samples(model, capture)
    assert sent[:64] == [int(numpy.floor((s + 1) * top / 2 + 0.5)) for s in wave]
    assert sent[64:] == [0, (top + 1) // 2, top] * 2


@pytest.mark.parametrize("given, keywords, error, message", [
    (numpy.array([0.5, 1.25, -3.0]), {}, ValueError,
     r"^samples: 2 outside -1\.\.1, the first at \[1\]: 1\.25; pass clip=True"),
    ([0.5, float("nan")], {"scale": "unit"}, ValueError, r"^samples: \[1\] is not a number"),
    (numpy.array([0.5]), {"wrap": True}, ValueError, "no low bits to keep"),
    ([0.5, "1"], {"scale": "unit"}, TypeError, "not str"),
    ([1], {"scale": "volts"}, ValueError, "scale: 'volts'"),
    (numpy.array([[0.5]]), {}, TypeError, "1-D"),
])
def test_unit_scale_refusals_send_nothing(capture, given, keywords, error, message):
    with ondaro.open(f"sim,capture={capture}") as generator:
        with pytest.raises(error, match=message):
            generator.play(given, **keywords)
    assert bulk_writes(capture, DATA_ENDPOINT) == []


def test_unit_scale_clips_to_the_ends(capture):
    with ondaro.open(f"sim,capture={capture}", "compact") as generator:
        generator.play(numpy.array([1.25, -3.0, numpy.inf]), clip=True)
    assert wire_samples(ondaro.COMPACT, capture) == [255, 0, 255]


def test_both_clip_and_wrap_is_refused():
    with ondaro.open("sim,version=both") as generator, pytest.raises(ValueError, match="one"):
        generator.play([1], clip=True, wrap=True)


def test_start_values_beyond_the_model_are_refused_unless_clipped(model, capture):
    beyond = {"reload": model.max_reload + 1000, "time_base": model.max_time_base + 7}
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        for name, value in beyond.items():
            for mode in ({}, {"wrap": True}):
                with pytest.raises(ValueError, match=f"^{name}: {value} is out of range "
                                   rf"0\.\.{getattr(model, 'max_' + name)} of the {model.name} "
                                   "model; pass clip=True"):
                    generator.play([1], **{name: value}, **mode)
        assert bulk_writes(capture, DATA_ENDPOINT) == []
        upload = generator.play([1], **beyond, clip=True)
        assert (upload.reload, upload.time_base) == (model.max_reload, model.max_time_base)
        assert generator.play([1], reload=-5, clip=True).reload == 0


def test_a_model_without_time_base_refuses_one():
    with ondaro.open("sim,version=no time base", "compact") as generator, \
            pytest.raises(ValueError, match="time_base"):
        generator.play([1], time_base=1)


def test_an_interrupted_upload_raises_with_the_samples_left(capture):
    # The instrument never reports ready: the first chunk waits out its limit.
    with ondaro.open(f"sim,busy=forever,capture={capture}") as generator, \
            pytest.raises(ondaro.UploadInterrupted) as raised:
        generator.play(list(range(1000)))
    assert raised.value.samples_left == raised.value.upload.samples_left > 0
    assert not raised.value.upload.complete
    # NbreData counts acknowledged chunks: the first went out, unacknowledged.
    sent = len(wire_samples(ondaro.FULL, capture))
    assert 1000 - raised.value.samples_left <= sent < 1000 and sent > 0


def test_restart_sends_the_start_command_unclamped_values_checked(model, capture):
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        generator.restart(loop=True, reload=model.max_reload, time_base=model.max_time_base)
        generator.restart(reload=7)
        for wrong in ({"reload": model.max_reload + 1}, {"reload": -1},
                      {"time_base": model.max_time_base + 1}):
            with pytest.raises(ValueError, match="pass clip=True"):
                generator.restart(**wrong)
            generator.restart(**wrong, clip=True)
    full = ondaro.FULL  # both libraries send the full model's start command here
    commands = bulk_writes(capture, COMMAND_ENDPOINT)[-5:]
    assert commands == [start_command(full, 3, model.max_time_base, model.max_reload),
                        start_command(full, 2, 0, 7),
                        start_command(full, 2, 0, model.max_reload),
                        start_command(full, 2, 0, 0),
                        start_command(full, 2, model.max_time_base, 0)]


def test_stop_sends_the_stop_command_or_raises(capture):
    with ondaro.open(f"sim,capture={capture}") as generator:
        generator.stop()
    assert bulk_writes(capture, COMMAND_ENDPOINT)[-1][0] == 4
    with ondaro.open("sim,link=down") as generator, pytest.raises(ondaro.CommandNotSent):
        generator.stop()


def test_uploads_from_two_threads_go_out_one_after_the_other(capture):
    with ondaro.open(f"sim,capture={capture}", "compact") as generator:
        threads = [threading.Thread(target=generator.play, args=([value] * 3000,))
                   for value in (10, 20)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    sent = wire_samples(ondaro.COMPACT, capture)
    assert sorted([sent[:3000], sent[3000:]]) == [[10] * 3000, [20] * 3000]


def test_a_float_list_without_a_scale_names_the_unit_scale(capture):
    with ondaro.open(f"sim,capture={capture}") as generator:
        with pytest.raises(TypeError, match=r'^samples: \[1\] is 0\.5, not a whole number; '
                                            r'pass scale="unit"'):
            generator.play([0, 0.5])
    assert bulk_writes(capture, DATA_ENDPOINT) == []


def test_an_int16_array_is_dac_codes_onto_the_models_range(model, capture):
    codes = numpy.array([-32768, -1, 0, 32767], dtype=numpy.int16)
    with ondaro.open(f"sim,capture={capture}", model) as generator:
        generator.play(codes)
        generator.play(codes.tolist(), scale="dac")  # the same from a list
        with pytest.raises(ValueError, match="outside -32768..32767, the DAC codes"):
            generator.play([40000], scale="dac")
    top = model.max_value
    expected = [0, (top + 1) // 2 - 1 if top == 65535 else 127, (top + 1) // 2, top]
    assert wire_samples(model, capture) == expected * 2
    assert [model.value_of_dac_code(c) for c in codes.tolist()] == expected


@pytest.mark.parametrize("array, keywords, sent", [
    (numpy.array([0, 7, 65535], dtype=numpy.uint16), {}, [0, 7, 65535]),
    (numpy.array([-1.0, 1.0]), {}, [0, 65535]),
    (numpy.array([[0, 9], [1, 8]], dtype=numpy.int32), {"column": 2}, [9, 8]),
])
def test_an_npy_file_plays_as_its_array_does(capture, array, keywords, sent):
    numpy.save("samples.npy", array)
    read = ondaro.read_samples("samples.npy", model="full", **keywords)
    with ondaro.open(f"sim,capture={capture}") as generator:
        generator.play(read)
    assert wire_samples(ondaro.FULL, capture) == sent


def test_an_npy_table_needs_its_column():
    numpy.save("table.npy", numpy.zeros((4, 3), dtype=numpy.int32))
    with pytest.raises(ValueError, match=r"holds 3 columns; pass column=N \(1\.\.3\)"):
        ondaro.read_samples("table.npy")
