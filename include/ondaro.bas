Attribute VB_Name = "ondaro"
' Declarations of the Visual Basic exports of ondaro.dll (full generator).
' For ondarino.dll (compact generator), which exports the same functions,
' replace "ondaro.dll" by "ondarino.dll" in the Lib clauses.
'
' Strings are passed as Visual Basic passes a declared String: converted to
' ANSI text, one byte per character. Every argument takes 32 bits; a Byte
' argument uses only its low 8 bits.
Option Explicit

' The waveform record, corrected in place by LanceGenerateur.
Public Type DATA_GENERATEUR
    NbreData As Long                 ' samples of BufferOut to upload; counted down to 0
    BaseDeTemps As Byte              ' time base of the full generator: 0, 1 or 2
    Reload As Long                   ' reload value of the sample timing, sent as 16 bits
    BufferOut(0 To 15999) As Long
End Type

' Port: the device handle, 0 when nothing was opened; closing always gives 1.
Public Declare Function SetPortOpen Lib "ondaro.dll" (ByVal DeviceName As String) As Long
Public Declare Function SetPortClose Lib "ondaro.dll" (ByVal hHandle As Long) As Long

' Queries: the packet size (64 or 512, 0 when the query failed); the firmware
' version into Text (1 done, 0 failed).
Public Declare Function DefineUSB Lib "ondaro.dll" (ByVal hHandle As Long) As Long
Public Declare Function GetVersionSysteme Lib "ondaro.dll" (ByVal hHandle As Long, Text As String) As Long

' Waveforms. LoopFlag (Loop is a reserved word here): 1 repeats, any other
' value plays once. Pass 1 for a repeating start, not True (-1 does not repeat).
' Both starts answer 0; an interrupted upload leaves NbreData above 0.
' StopGenerateur: 1 sent, 0 not sent.
Public Declare Function LanceGenerateur Lib "ondaro.dll" (ByVal hHandle As Long, ByVal LoopFlag As Byte, Generateur As DATA_GENERATEUR) As Long
Public Declare Function LanceRapide Lib "ondaro.dll" (ByVal hHandle As Long, ByVal LoopFlag As Byte, Generateur As DATA_GENERATEUR) As Long
Public Declare Function StopGenerateur Lib "ondaro.dll" (ByVal hHandle As Long) As Long

' Raw transfers on a pipe. Pass the first element of a Byte array as Buffer.
' SendPipe: 1 when bytes moved, else 0. GetPipe: the bytes moved.
Public Declare Function SendPipe Lib "ondaro.dll" (ByVal hHandle As Long, Buffer As Any, ByVal Length As Long, ByVal Pipe As Long) As Long
Public Declare Function GetPipe Lib "ondaro.dll" (ByVal hHandle As Long, Buffer As Any, ByVal Length As Long, ByVal Pipe As Long) As Long
' Block: a Long byte count followed by the data; GetUSBDataX writes the count
' moved back into it.
Public Declare Function SendUSBDataX Lib "ondaro.dll" (ByVal hHandle As Long, Block As Any, ByVal Pipe As Byte) As Long
Public Declare Function GetUSBDataX Lib "ondaro.dll" (ByVal hHandle As Long, Block As Any, ByVal Pipe As Byte) As Long

' Firmware from an Intel HEX file: 0 loaded, 1 the device did not open or a
' request of the load did not reach it, 2 the file could not be opened, 3 the
' file was refused.
Public Declare Function SendBOOT Lib "ondaro.dll" (ByVal DeviceName As String, ByVal FileName As String) As Long
