-- Globals of every state: _SEP, the directory separator of this system, and
-- base64 over the str module's coder.
_SEP = package.config:sub(1, 1)
base64 = {
    encode = str.base64_encode,
    decode = str.base64_decode,
}
