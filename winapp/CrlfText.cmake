# Copies a text file with CR LF line ends, for Windows programs that show it
# (the installer's licence page, Notepad).
#   cmake -DINPUT=LICENSE -DOUTPUT=LICENSE.txt -P CrlfText.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
