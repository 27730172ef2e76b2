-- Methods every string gets: contains, startswith, endswith, replace and
-- insert, all on plain text (no patterns); string.gfind is string.gmatch.
local find, sub, concat = string.find, string.sub, table.concat

function string.contains(s, part)
    return find(s, part, 1, true) ~= nil
end

function string.startswith(s, prefix)
    return sub(s, 1, #prefix) == prefix
end

function string.endswith(s, suffix)
    return suffix == "" or sub(s, -#suffix) == suffix
end

-- Every occurrence of old, left to right, becomes new; the search goes on
-- after the inserted text. An empty old changes nothing.
function string.replace(s, old, new)
    if old == "" then return s end
    local out, pos = {}, 1
    while true do
        local first, last = find(s, old, pos, true)
        if not first then break end
        out[#out + 1] = sub(s, pos, first - 1)
        out[#out + 1] = new
        pos = last + 1
    end
    out[#out + 1] = sub(s, pos)
    return concat(out)
end

-- The text put before the character at position.
function string.insert(s, position, text)
    return sub(s, 1, position - 1) .. text .. sub(s, position)
end

string.gfind = string.gmatch
