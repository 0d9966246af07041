#pragma once

#include <QString>

namespace orvanta::fs
{

// The system's reason for a failed call (an errno value) in the user's words, for every text a
// person or an AI client reads: "磁盘已满", "没有权限", "这是一个文件夹", "这是一个链接",
// "磁盘是只读的", "磁盘读写出错", "不存在" and the like; a value without words of its own as
// "系统错误 <errno name>（<the system's text>）". Any thread.
QString reasonForErrno(int error);

} // namespace orvanta::fs
