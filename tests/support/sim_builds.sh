# What the whole-run tests expect of each simulated build's default
# machine (docs/simulator.md maps them); sim_session.sh sources it for the
# build a run is on. A build the simulator models gets a case here, and its
# row in cmake/VornelBuilds.cmake says SIMULATED.
#
# Every build's definition file has cmosDiskettelessMode and
# PrimaryBootSequence, which the runs change. Set:
#   crc_field         the CMOS locations of the NVRAM CRC item's field
#   default_listing   tarvex-query's listing of the default machine
#   primary_default, primary_changed
#                     the primary boot sequence as listed before and after
#                     /PrimaryBootSequence cdrom harddisk
#   machine_b, machine_b_drift
#                     lines that make a machine with other settings, and
#                     /check's drift of it against the changed machine
#   json_plain        /json's entry of cmosNumLockAtBoot on the default machine
#   listed            how many selections the listing has
#   product, serial, uuid
#                     SMBIOS type 1 of the default machine (the UUID as
#                     Windows shows it)
sim_build_facts() {
  case $1 in
    7Q)
      crc_field="9E 9F"
      primary_default="diskette cdrom harddisk network none none none none"
      primary_changed="cdrom harddisk harddisk network none none none none"
      default_listing="/cmosDiskettelessMode disable
/cmosNumLockAtBoot on
/cmosQuickBoot disable
/cmosSerialPortA 3F8-IRQ4
/cmosParallelPortMode bidirectional
/cmosPowerOnDelay 18s
/cmosAcRecovery last
/dsk 1.44M
/PrimaryBootSequence $primary_default
/AutomaticBootSequence harddisk cdrom diskette none none none none none
/ErrorBootSequence cdrom harddisk none none none none none none
/MfgBootSequence network harddisk none none none none none none
/alarmtimeminute 00
/alarmtimehour 00
/alarmdayofmonth 00"
      machine_b=$'cmos 83 02\ncmos 10 00\nboot 00 03 02 01\ncmos 9A 15'
      machine_b_drift="cmosDiskettelessMode: disable -> enable
cmosNumLockAtBoot: off -> on
cmosQuickBoot: enable -> disable
cmosfddtype: none -> 1.44M
PrimaryBootSequence: harddisk cdrom diskette network none none none none -> $primary_changed
alarmdayofmonth: 15 -> 00"
      json_plain="{'name': 'cmosNumLockAtBoot', 'setting': 'on', 'raw': 1, 'where': {'block': 'cmos', 'offset': 131, 'mask': 1}}"
      listed=16
      product="Vornel Desk 7Q" serial=VRN7Q00042 uuid=6B8E2A41-5C3D-4F17-9A20-375100000042
      ;;
    8R)
      crc_field="7C 7D"
      primary_default="harddisk cdrom usb network none none none none"
      primary_changed="cdrom harddisk usb network none none none none"
      default_listing="/cmosDiskettelessMode disable
/cmosNumLockAtBoot off
/cmosQuickBoot enable
/cmosSerialPortA 3F8-IRQ4
/cmosUsbLegacy enable
/cmosPowerOnDelay 30s
/cmosAcRecovery on
/dsk 1.44M
/PrimaryBootSequence $primary_default
/AutomaticBootSequence harddisk network none none none none none none
/ErrorBootSequence cdrom harddisk none none none none none none
/MfgBootSequence network none none none none none none none
/alarmtimeminute 30
/alarmtimehour 06
/alarmdayofmonth 01"
      machine_b=$'cmos 81 80\ncmos 10 00\nboot 00 05 03\ncmos A8 15'
      machine_b_drift="cmosDiskettelessMode: disable -> enable
cmosNumLockAtBoot: on -> off
cmosQuickBoot: disable -> enable
cmosfddtype: none -> 1.44M
PrimaryBootSequence: usb harddisk usb network none none none none -> $primary_changed
alarmdayofmonth: 15 -> 01"
      json_plain="{'name': 'cmosNumLockAtBoot', 'setting': 'off', 'raw': 0, 'where': {'block': 'cmos', 'offset': 129, 'mask': 128}}"
      listed=16
      product="Vornel Tower 8R" serial=VRN8R00107 uuid=0D4C9B72-E613-4A85-B1F0-385200000107
      ;;
    *) return 1 ;;
  esac
}
