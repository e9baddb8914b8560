"""Opening and closing a port, and the three queries, on both models."""

import os
import threading

import pytest
from device_name_problems import device_name_problems

import ondaro
from ondaro import _library

# The shared table's explanations (tests/support), the sim's keys as ondactl lists them.
PROBLEMS = device_name_problems(os.environ.get("ONDACTL", "ondactl"))


def test_queries_answer_what_the_instrument_says(model):
    with ondaro.open("sim,version=Query 2.5,status=200", model.name) as generator:
        assert generator.model is model
        assert generator.version == "Query 2.5"
        assert generator.status == 200  # the byte, not the library's signed value
        assert generator.ready is True
        assert generator.packet_size == 512
    with ondaro.open("sim,speed=full,version=queries", model) as generator:
        assert generator.packet_size == 64


def test_no_reply_raises_query_failed_from_every_query(model):
    with ondaro.open("sim,reply=none", model) as generator:
        for query in ("packet_size", "version", "status", "ready"):
            with pytest.raises(ondaro.QueryFailed):
                getattr(generator, query)


def test_an_empty_status_reply_raises_query_failed_whatever_the_version_query_does(
        monkeypatch):
    with ondaro.open("sim,version=empty status") as generator:
        library = generator._library
        # What the library makes of a status reply of no bytes, and the
        # transfer that brings none; the version query is still answered.
        monkeypatch.setattr(library, "IsBusy", lambda handle: 0)
        monkeypatch.setattr(library, "GetPipe", lambda handle, buffer, length, pipe: 0)
        assert generator.version == "empty status"
        with pytest.raises(ondaro.QueryFailed, match="no answer to the status query"):
            generator.status


def test_busy_is_status_zero_not_a_failure():
    # The compact model does not wait for ready after a chunk, so the upload
    # completes and leaves the instrument busy for ever.
    with ondaro.open("sim,busy=forever,version=busy", ondaro.COMPACT) as generator:
        generator.play([1, 2, 3])
        assert generator.status == 0
        assert generator.ready is False


@pytest.mark.parametrize("device, explanation", [
    ("sim,colour=red", PROBLEMS["sim,colour=red"]),
    (b"sim,speed=warp", PROBLEMS["sim,speed=warp"]),
    ("sim,version=" + "x" * 40, "`version` takes at most 32 characters"),
])
def test_a_device_that_does_not_open_says_why(device, explanation, model):
    with pytest.raises(ondaro.DeviceNotOpened) as raised:
        ondaro.open(device, model)
    name = device if isinstance(device, str) else device.decode()
    assert str(raised.value) == f"device '{name}' does not open: {explanation}"
    assert raised.value.explanation == explanation


def test_list_instruments_gives_records_or_says_why_not():
    try:
        instruments = ondaro.list_instruments()
    except ondaro.Error as error:  # a machine whose bus cannot be read
        assert str(error)
        return
    for instrument in instruments:
        assert instrument.names and instrument.ids.count(":") == 1


def test_a_closed_port_refuses_calls_and_closes_once():
    generator = ondaro.open("sim,version=closing")
    with generator:
        assert not generator.closed
    assert generator.closed
    generator.close()
    with pytest.raises(ondaro.Error, match="closed"):
        generator.status
    with pytest.raises(ondaro.Error, match="closed"):
        generator.play([1])


def test_an_unknown_model_is_refused():
    with pytest.raises(ValueError, match="full, compact|compact, full"):
        ondaro.open("sim", "medium")


def test_a_library_not_found_names_where_it_looked(tmp_path, monkeypatch):
    with pytest.raises(ondaro.LibraryNotFound) as raised:
        ondaro.open("sim", library=tmp_path)
    assert str(tmp_path / "libondaro.so.1") in str(raised.value)
    monkeypatch.setenv("ONDARO_LIBRARY_PATH", os.pathsep.join([str(tmp_path / "a"), "/nowhere"]))
    with pytest.raises(ondaro.LibraryNotFound) as raised:
        ondaro.open("sim", "compact", library=tmp_path / "libondarino.so.1")
    assert raised.value.places == [f"{tmp_path / 'libondarino.so.1'} (no such file)"]


def test_the_library_must_be_the_models_own(model):
    other = ondaro.COMPACT if model is ondaro.FULL else ondaro.FULL
    other_library = ondaro.open("sim", other).library_path
    with pytest.raises(ondaro.LibraryNotFound,
                       match=f"is lib{other.library}.so.1, the {other.name} model's library, not "
                             f"the {model.name} model's \\(lib{model.library}.so.1\\)$"):
        ondaro.open("sim,version=wrong library", model, library=other_library)


def test_a_name_of_any_length_opens(model, working_folder, capture):
    folder = working_folder / ("d" * 70) / "café → run"
    folder.mkdir(parents=True)
    name = f"sim,version=long name,capture={folder / capture}"
    assert len(os.fsencode(name)) > 100
    with ondaro.open(name, model) as generator:
        assert generator.version == "long name"
    assert (folder / capture).stat().st_size > 0


def test_an_older_library_refuses_a_long_name_as_such(model, monkeypatch):
    """A library without ondaro_open: SetPortOpen's 51 bytes, explained."""
    library = _library.load(model)
    monkeypatch.setattr(library, "ondaro_open", None)
    name = "sim,speed=high,status=1,busy=0,link=up,version=0123456789abcdef"
    with pytest.raises(ondaro.DeviceNotOpened) as raised:
        ondaro.open(name, model)
    assert raised.value.explanation == "the name is longer than the 51 bytes that SetPortOpen takes"


def test_a_library_without_the_exports_is_named(model):
    with pytest.raises(ondaro.LibraryNotFound, match="libm.so.6 is no library of the instrument: "
                                                     "it lacks the export SetPortOpen$"):
        ondaro.open("sim", model, library="libm.so.6")


def test_version_text_is_decoded_as_the_name_was_encoded():
    with ondaro.open("sim,version=é ü") as generator:
        assert generator.version == "é ü"


def test_a_given_library_file_is_used():
    path = ondaro.open("sim").library_path
    with ondaro.open("sim,version=given", library=path) as generator:
        assert generator.library_path == path


def test_threads_share_a_generator():
    # Threads on one port and on another library: each call answers for its own port.
    failures = []
    with ondaro.open("sim,version=threads,status=9") as generator, \
            ondaro.open("sim,version=other", "compact") as other:
        def query(target, version, status):
            try:
                for _ in range(2000):
                    assert (target.version, target.status) == (version, status)
            except Exception as error:  # reported below, with the thread's values
                failures.append(error)

        threads = [threading.Thread(target=query, args=(generator, "threads", 9))
                   for _ in range(3)]
        threads.append(threading.Thread(target=query, args=(other, "other", 1)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []
