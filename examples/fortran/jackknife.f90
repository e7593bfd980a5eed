! jackknife.f90 - the analyses of rova from Fortran, through rova_c.h and
! iso_c_binding.
!
!   jackknife FILE [BETA]
!
! Reads the pairs "E O" of FILE (a series simulated at BETA, default
! 0.44), prints jackstat's report for them with 10 groups (the bytes
! `jackstat -b BETA -v < FILE` prints), then the specific heat and the
! Binder ratio with their jackknife errors from the arrays of values.
!
! Build: gfortran jackknife.f90 $(pkg-config --cflags --libs rova) -lstdc++
module rova
  use, intrinsic :: iso_c_binding
  implicit none

  integer(c_int), parameter :: ROVA_OK = 0, ROVA_NESTIMATORS = 10

  type, bind(c) :: rova_status
    integer(c_int) :: fault, os_error
    character(kind=c_char) :: text(256)
  end type

  type, bind(c) :: rova_settings
    integer(c_int) :: jack
    real(c_double) :: n, m, ne, beta
    integer(c_int) :: verbose
  end type

  type, bind(c) :: rova_counts
    integer(c_long) :: ndat, binw, nused, ncomp
  end type

  interface
    subroutine rova_settings_init(s) bind(c)
      import :: rova_settings
      type(rova_settings), intent(out) :: s
    end subroutine

    integer(c_int) function rova_read_pairs(path, maxdat, e, o, capacity, n, notice, &
                                            notice_len, status) bind(c)
      import :: c_char, c_int, c_double, c_size_t, c_long, rova_status
      character(kind=c_char), intent(in) :: path(*)
      integer(c_int), value :: maxdat
      real(c_double), intent(out) :: e(*), o(*)
      integer(c_size_t), value :: capacity
      integer(c_long), intent(out) :: n
      character(kind=c_char), intent(out) :: notice(*)
      integer(c_size_t), value :: notice_len
      type(rova_status), intent(out) :: status
    end function

    integer(c_int) function rova_jackstat(s, e, o, n, value, value_len, error, error_len, &
                                          complements, complements_len, counts, status) bind(c)
      import :: c_int, c_double, c_long, c_size_t, c_ptr, rova_settings, rova_counts, rova_status
      type(rova_settings), intent(in) :: s
      real(c_double), intent(in) :: e(*), o(*)
      integer(c_long), value :: n
      real(c_double), intent(out) :: value(*), error(*)
      integer(c_size_t), value :: value_len, error_len
      type(c_ptr), value :: complements
      integer(c_size_t), value :: complements_len
      type(rova_counts), intent(out) :: counts
      type(rova_status), intent(out) :: status
    end function

    integer(c_int) function rova_jackstat_report(s, e, o, n, buf, size, length, status) bind(c)
      import :: c_int, c_double, c_long, c_size_t, c_char, rova_settings, rova_status
      type(rova_settings), intent(in) :: s
      real(c_double), intent(in) :: e(*), o(*)
      integer(c_long), value :: n
      character(kind=c_char), intent(out) :: buf(*)
      integer(c_size_t), value :: size
      integer(c_size_t), intent(out) :: length
      type(rova_status), intent(out) :: status
    end function
  end interface

contains

  ! The message of a status as a Fortran string.
  function message(st) result(text)
    type(rova_status), intent(in) :: st
    character(len=256) :: text
    integer :: i
    text = ' '
    do i = 1, 256
      if (st%text(i) == c_null_char) exit
      text(i:i) = st%text(i)
    end do
  end function
end module

program jackknife
  use rova
  implicit none
  integer, parameter :: maxdat = 1000000
  real(c_double), allocatable :: e(:), o(:)
  real(c_double) :: value(ROVA_NESTIMATORS), error(ROVA_NESTIMATORS)
  character(kind=c_char) :: notice(128), report(4096)
  character(len=4096) :: path, arg
  type(rova_settings) :: s
  type(rova_counts) :: counts
  type(rova_status) :: st
  integer(c_long) :: n
  integer(c_size_t) :: length
  integer :: i

  if (command_argument_count() < 1) then
    write (0, '(a)') 'usage: jackknife FILE [BETA]'
    stop 2
  end if
  call get_command_argument(1, path)
  allocate (e(maxdat), o(maxdat))
  if (rova_read_pairs(trim(path)//c_null_char, int(maxdat, c_int), e, o, &
                      int(maxdat, c_size_t), n, notice, int(size(notice), c_size_t), &
                      st) /= ROVA_OK) then
    write (0, '(a)') 'jackknife: '//trim(message(st))
    stop 1
  end if

  call rova_settings_init(s)
  s%beta = 0.44d0
  if (command_argument_count() > 1) then
    call get_command_argument(2, arg)
    read (arg, *) s%beta
  end if
  s%verbose = 1

  if (rova_jackstat_report(s, e, o, n, report, int(size(report), c_size_t), length, &
                           st) /= ROVA_OK) then
    write (0, '(a)') 'jackknife: '//trim(message(st))
    stop 1
  end if
  ! The report's lines end with a newline each: written as they stand.
  do i = 1, int(length)
    if (report(i) == c_new_line) then
      write (*, '(a)') ''
    else
      write (*, '(a)', advance='no') report(i)
    end if
  end do

  if (rova_jackstat(s, e, o, n, value, int(ROVA_NESTIMATORS, c_size_t), error, &
                    int(ROVA_NESTIMATORS, c_size_t), c_null_ptr, 0_c_size_t, counts, &
                    st) /= ROVA_OK) then
    write (0, '(a)') 'jackknife: '//trim(message(st))
    stop 1
  end if
  write (*, '(a,es14.6,a,es10.3,a,i0,a)') 'CV =', value(2), ' +-', error(2), &
    '  (', counts%nused, ' pairs used)'
  write (*, '(a,f10.6,a,f9.6)') 'BC =', value(5), ' +-', error(5)
  deallocate (e, o)
end program
