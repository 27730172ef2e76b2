-- Whole-file and whole-output helpers of every state, as globals.

-- The content of the file, and nil; or nil and the error message.
function io_read_all(path)
    local f, err = io.open(path, "rb")
    if not f then return nil, err end
    local data, rerr = f:read("a")
    f:close()
    if not data then return nil, rerr end
    return data, nil
end

local function write_all(path, data, mode)
    local f, err = io.open(path, mode)
    if not f then return err end
    local ok, werr = f:write(data)
    local closed, cerr = f:close()
    if not ok then return werr end
    if not closed then return cerr end
    return nil
end

-- nil once the data is written, else the error message.
function io_write_all(path, data) return write_all(path, data, "wb") end
function io_write_str_all(path, text) return write_all(path, text, "w") end

-- The command's output trimmed ("" for none), and nil; or nil and the error
-- message when it cannot be started.
function io_popen_read_all_trim(command)
    local f, err = io.popen(command, "r")
    if not f then return nil, err end
    local text = f:read("a")
    f:close()
    if not text or text == "" then return "", nil end
    return str.trim(text), nil
end
