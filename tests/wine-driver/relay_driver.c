/* A kernel-mode stand-in for the EZ-USB general-purpose driver, for running the
 * Windows libraries under Wine: device objects Ezusb-0 and Ezusb-1 that take
 * the driver's six control requests as the real driver does (buffered or
 * direct, by the method bits of the code) and complete each one in its
 * dispatch routine with its bytes-returned count.
 *
 * The answers come from the simulated instrument of a test program, reached
 * through a named pipe that the program serves: one connection per open
 * handle, one synchronous exchange per request. Wine hands all requests of a
 * driver to one thread, so the driver cannot wait for a second request (an
 * inverted call) without blocking the first; a pipe needs no second request.
 * A request that the server holds is left pending until it is cancelled.
 *
 * C, not C++: the mingw-w64 kernel headers do not compile as C++. */
#include <ntddk.h>

#include "relay_protocol.h"

struct device_extension {
  ULONG index;
};

/* One exchange at a time on any connection. */
static KMUTEX relay_lock;

static const PCWSTR device_names[RELAY_DEVICE_COUNT] = {L"\\Device\\Ezusb-0", L"\\Device\\Ezusb-1"};
static const PCWSTR link_names[RELAY_DEVICE_COUNT] = {L"\\DosDevices\\Ezusb-0",
                                                      L"\\DosDevices\\Ezusb-1"};

static NTSTATUS complete(IRP *irp, NTSTATUS status, ULONG_PTR returned) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = returned;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS write_all(HANDLE pipe, const void *bytes, ULONG length) {
  const UCHAR *next = bytes;
  while (length > 0) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwWriteFile(pipe, NULL, NULL, NULL, &io, (PVOID)next, length, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0 || io.Information > length) return STATUS_PIPE_BROKEN;
    next += io.Information;
    length -= (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

static NTSTATUS read_all(HANDLE pipe, void *bytes, ULONG length) {
  UCHAR *next = bytes;
  while (length > 0) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwReadFile(pipe, NULL, NULL, NULL, &io, next, length, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0 || io.Information > length) return STATUS_PIPE_BROKEN;
    next += io.Information;
    length -= (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

/* Opens a connection for `device`; fails when no test program serves the
 * pipe or none has plugged an instrument into this device. Wine does not wait
 * for the create request, so the caller's handle is open either way; without a
 * connection each of its requests fails. */
static NTSTATUS connect_instrument(ULONG device, HANDLE *pipe) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"\\Device\\NamedPipe\\" RELAY_PIPE_NAME);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL,
                             NULL);
  IO_STATUS_BLOCK io;
  NTSTATUS status =
      ZwCreateFile(pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
  if (!NT_SUCCESS(status)) return STATUS_DEVICE_NOT_CONNECTED;
  struct relay_open open = {device};
  struct relay_opened opened = {0};
  status = write_all(*pipe, &open, sizeof open);
  if (NT_SUCCESS(status)) status = read_all(*pipe, &opened, sizeof opened);
  if (NT_SUCCESS(status) && opened.plugged) return STATUS_SUCCESS;
  ZwClose(*pipe);
  return STATUS_DEVICE_NOT_CONNECTED;
}

/* Sends one request and reads its answer, the returned output straight into
 * the output buffer. */
static NTSTATUS exchange(HANDLE pipe, const struct relay_request *request, const void *input,
                         void *output, struct relay_answer *answer) {
  NTSTATUS status = write_all(pipe, request, sizeof *request);
  if (NT_SUCCESS(status)) status = write_all(pipe, input, request->input_length);
  if (NT_SUCCESS(status) && relay_output_is_sent(request->code)) {
    status = write_all(pipe, output, request->output_length);
  }
  if (NT_SUCCESS(status)) status = read_all(pipe, answer, sizeof *answer);
  if (!NT_SUCCESS(status)) return status;
  if (answer->output_returned > request->output_length) return STATUS_PIPE_BROKEN;
  return read_all(pipe, output, answer->output_returned);
}

/* Wine calls it with the cancel spin lock held, on the driver's one thread. */
static void NTAPI cancel_held(DEVICE_OBJECT *device, IRP *irp) {
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  complete(irp, STATUS_CANCELLED, 0);
}

/* Pends `irp` until the caller cancels it; at once when that has happened already. */
static NTSTATUS hold(IRP *irp) {
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, cancel_held);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    complete(irp, STATUS_CANCELLED, 0);
  }
  return STATUS_PENDING;
}

static NTSTATUS NTAPI dispatch_create(DEVICE_OBJECT *device, IRP *irp) {
  const struct device_extension *extension = device->DeviceExtension;
  HANDLE pipe = NULL;
  KeWaitForSingleObject(&relay_lock, Executive, KernelMode, FALSE, NULL);
  NTSTATUS status = connect_instrument(extension->index, &pipe);
  KeReleaseMutex(&relay_lock, FALSE);
  if (NT_SUCCESS(status)) IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = pipe;
  return complete(irp, status, 0);
}

static NTSTATUS NTAPI dispatch_close(DEVICE_OBJECT *device, IRP *irp) {
  (void)device;
  HANDLE pipe = IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext;
  if (pipe != NULL) ZwClose(pipe);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_device_control(DEVICE_OBJECT *device, IRP *irp) {
  (void)device;
  IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  struct relay_request request = {code, stack->Parameters.DeviceIoControl.InputBufferLength,
                                  stack->Parameters.DeviceIoControl.OutputBufferLength};
  void *input = irp->AssociatedIrp.SystemBuffer;
  void *output = NULL;
  switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED:
      output = irp->AssociatedIrp.SystemBuffer;
      break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (irp->MdlAddress != NULL) {
        output = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
      }
      break;
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0); /* no caller pointers here */
  }
  if (input == NULL) request.input_length = 0;
  if (output == NULL) request.output_length = 0;

  HANDLE pipe = stack->FileObject->FsContext;
  if (pipe == NULL) return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  struct relay_answer answer = {0};
  KeWaitForSingleObject(&relay_lock, Executive, KernelMode, FALSE, NULL);
  NTSTATUS status = exchange(pipe, &request, input, output, &answer);
  KeReleaseMutex(&relay_lock, FALSE);
  if (!NT_SUCCESS(status)) return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  if (answer.held) return hold(irp);
  if (!answer.done) return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  /* The count never claims more than the output buffer holds: the I/O manager
   * copies that many bytes back to the caller. */
  const ULONG returned =
      answer.count < request.output_length ? answer.count : request.output_length;
  return complete(irp, STATUS_SUCCESS, returned);
}

static void NTAPI unload(DRIVER_OBJECT *driver) {
  for (ULONG index = 0; index < RELAY_DEVICE_COUNT; ++index) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, link_names[index]);
    IoDeleteSymbolicLink(&link);
  }
  while (driver->DeviceObject != NULL) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT *driver, UNICODE_STRING *registry_path) {
  (void)registry_path;
  KeInitializeMutex(&relay_lock, 0);
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_device_control;
  driver->DriverUnload = unload;
  for (ULONG index = 0; index < RELAY_DEVICE_COUNT; ++index) {
    UNICODE_STRING name;
    UNICODE_STRING link;
    RtlInitUnicodeString(&name, device_names[index]);
    RtlInitUnicodeString(&link, link_names[index]);
    DEVICE_OBJECT *device = NULL;
    NTSTATUS status = IoCreateDevice(driver, sizeof(struct device_extension), &name,
                                     FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (NT_SUCCESS(status)) {
      ((struct device_extension *)device->DeviceExtension)->index = index;
      status = IoCreateSymbolicLink(&link, &name);
      device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    if (!NT_SUCCESS(status)) {
      unload(driver);
      return status;
    }
  }
  return STATUS_SUCCESS;
}
