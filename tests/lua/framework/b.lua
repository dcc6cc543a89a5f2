-- Framework fixture: the system B, recording.
-- luacheck: read globals Recorder
Recorder("B")
