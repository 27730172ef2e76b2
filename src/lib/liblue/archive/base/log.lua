-- The log module of every state: lines into the program's log through
-- mlog, with the position of the caller, and the global shorthands
-- log_trace ... log_fatal, log_hexdump, log_objdump, log_set_level and
-- log_init_conf. log.tag is the tag of every line.
local M = {
    _version = "0.0.1",
    tag = "tag",
    levels = {
        LOG_VERB = 8,
        LOG_DEBUG = 7,
        LOG_INFO = 6,
        LOG_WARN = 4,
        LOG_ERROR = 3,
        LOG_CRIT = 2,
    },
}

local by_name = { trace = 8, debug = 7, info = 6, warn = 4, error = 3, fatal = 2 }

local format, rep, concat = string.format, string.rep, table.concat

-- Table dump --------------------------------------------------------------

local function quoted(v)
    if type(v) == "string" then return '"' .. v .. '"' end
    return tostring(v)
end

local function key_order(a, b)
    if type(a) == "number" and type(b) == "number" then return a < b end
    return tostring(a) < tostring(b)
end

-- The value under the key desc, nested tables to depth levels: a newline,
-- then one line per value.
local function dump(value, desc, depth)
    if desc == nil then desc = "<var>" end
    depth = type(depth) == "number" and depth or 3
    local lines, seen = {}, {}
    local function walk(v, key, indent, nest, width)
        local pad = width and rep(" ", width - #quoted(key)) or ""
        if type(v) ~= "table" then
            lines[#lines + 1] = format("%s%s%s = %s", indent, quoted(key), pad, quoted(v))
        elseif seen[v] then
            lines[#lines + 1] = format("%s%s%s = *REF*", indent, quoted(key), pad)
        elseif nest > depth then
            lines[#lines + 1] = format("%s%s = *MAX NESTING*", indent, quoted(key))
        else
            seen[v] = true
            lines[#lines + 1] = format("%s%s = {", indent, quoted(key))
            local keys, longest = {}, 0
            for k in pairs(v) do
                keys[#keys + 1] = k
                if #quoted(k) > longest then longest = #quoted(k) end
            end
            table.sort(keys, key_order)
            for _, k in ipairs(keys) do walk(v[k], k, indent .. "    ", nest + 1, longest) end
            lines[#lines + 1] = indent .. "}"
        end
    end
    walk(value, desc, "- ", 1)
    return "\n" .. concat(lines, "\n") .. "\n"
end

-- Messages ------------------------------------------------------------------

local function format_failure(err)
    local parts = { "Error formatting log message: " .. tostring(err) }
    for line in debug.traceback():gmatch("[^\n]+") do
        if line:find(":%d+:") and not line:find("log.lua", 1, true) then parts[#parts + 1] = " | " .. line end
    end
    return concat(parts)
end

local function message(fmt, ...)
    if type(fmt) == "string" then
        if select("#", ...) == 0 then return fmt end
        local ok, text = pcall(format, fmt, ...)
        return ok and text or format_failure(text)
    end
    if type(fmt) == "function" then return tostring(fmt(...)) end
    local parts = {}
    for i = 1, select("#", ...) + 1 do
        local v = select(i, fmt, ...)
        parts[i] = type(v) == "table" and dump(v) or tostring(v)
    end
    return concat(parts, " ")
end

-- The traceback is taken here: its fourth line is the caller of the public
-- function that called put.
local function put(level, msg)
    mlog.trace(level, M.tag, debug.traceback(), msg)
end

local function put_hex(level, data, msg)
    mlog.hexdump(level, M.tag, debug.traceback(), data, msg)
end

function M.trace(fmt, ...) put(8, message(fmt, ...)) end
function M.debug(fmt, ...) put(7, message(fmt, ...)) end
function M.info(fmt, ...) put(6, message(fmt, ...)) end
function M.warn(fmt, ...) put(4, message(fmt, ...)) end
function M.error(fmt, ...) put(3, message(fmt, ...)) end
function M.fatal(fmt, ...) put(2, message(fmt, ...)) end

local dump_forms = {
    string = function(v, d) return format("%s_str={%s}", d, v) end,
    ["nil"] = function(_, d) return format("%s_nil=nil", d) end,
    boolean = function(v, d) return format("%s_boolean=%s", d, tostring(v)) end,
    number = function(v, d) return format("%s_number=%s", d, tostring(v)) end,
}

function M.obj_dump(value, desc, depth)
    local t = type(value)
    local d = desc == nil and "" or tostring(desc)
    local msg
    if t == "table" then
        msg = dump(value, desc, depth)
    elseif dump_forms[t] then
        msg = dump_forms[t](value, d)
    elseif t == "userdata" or t == "thread" or t == "function" or t == "cdata" then
        msg = format("%s=%s", d, tostring(value))
    else
        msg = format("%s_%s!!=%s", d, t, tostring(value))
    end
    put(7, msg)
end

function M.hexdump(data, fmt, ...)
    local msg = message(fmt, ...)
    if msg:sub(-1) ~= "\n" then msg = msg .. "\n" end
    put_hex(7, data, msg)
end

function M.set_level(name)
    local level = by_name[name]
    if not level then error(format("unknown log level '%s'", tostring(name)), 2) end
    mlog.set_level(level)
end

function M.init_conf(text)
    mlog.init_conf(text)
end

log_trace, log_debug, log_info, log_warn, log_error, log_fatal = M.trace, M.debug, M.info, M.warn, M.error, M.fatal
log_hexdump, log_objdump, log_set_level, log_init_conf = M.hexdump, M.obj_dump, M.set_level, M.init_conf

return M
